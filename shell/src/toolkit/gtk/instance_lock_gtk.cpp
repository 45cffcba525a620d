// The lock file lives where nobody else can create, replace or hold it: a
// folder that is ours, a real folder (not a link) and closed to everyone
// else (0700). Candidates, in order: $XDG_RUNTIME_DIR as it is; then
// "quelmar-<uid>" in the temporary folder ($TMPDIR, else /tmp), made when
// missing; then "quelmar-<uid>" in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache), for when another user has taken that
// name in the shared temporary folder first. The file's content tells a
// waiting start whether the holder is on its way out.
#include "toolkit/gtk/instance_lock_gtk.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "toolkit/single_instance_limits.h"

namespace quelmar::toolkit {

namespace {

constexpr std::string_view kExiting = "exiting\n";

bool is_private_folder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 0777) == 0700;
}

// The folder, made 0700 when missing; one that exists must pass as it is.
bool ensure_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) ::chmod(path.c_str(), 0700);  // whatever the umask left
  return is_private_folder(path);
}

std::vector<std::string> candidate_folders() {
  std::vector<std::string> folders;
  const std::string own = "quelmar-" + std::to_string(::getuid());
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    if (is_private_folder(runtime)) folders.push_back(runtime);
  }
  if (const std::string temporary = std::string(g_get_tmp_dir()) + "/" + own; ensure_private_folder(temporary)) {
    folders.push_back(temporary);
  }
  const std::string cache = g_get_user_cache_dir();
  g_mkdir_with_parents(cache.c_str(), 0700);
  if (const std::string cached = cache + "/" + own; ensure_private_folder(cached)) folders.push_back(cached);
  return folders;
}

// The lock file in the folder: a regular file of ours, never through a link.
OwnedHandle open_lock_file(const std::string& folder, const std::string& identifier) {
  const std::string path = folder + "/" + identifier + ".lock";
  OwnedHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat info {};
  if (!file.valid() || ::fstat(static_cast<int>(file.get()), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::getuid()) {
    return {};
  }
  return file;
}

bool holder_is_exiting(const OwnedHandle& file) {
  char content[kExiting.size()] = {};
  const ssize_t got = ::pread(static_cast<int>(file.get()), content, sizeof content, 0);
  return got == static_cast<ssize_t>(kExiting.size()) && std::string_view(content, sizeof content) == kExiting;
}

}  // namespace

InstanceLock take_instance_lock(const std::string& identifier, gint64 deadline) {
  OwnedHandle file;
  for (const std::string& folder : candidate_folders()) {
    if ((file = open_lock_file(folder, identifier)).valid()) break;
  }
  if (!file.valid()) return {InstanceLock::Outcome::Unavailable, {}};
  const int fd = static_cast<int>(file.get());
  for (int attempt = 1;; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // A fresh holder, not on its way out.
      if (::ftruncate(fd, 0) != 0) {
        // Nothing to do: a stale mark only makes a later start wait longer.
      }
      return {InstanceLock::Outcome::Taken, std::move(file)};
    }
    const bool waiting_for_exit = holder_is_exiting(file);
    if (g_get_monotonic_time() >= deadline || (attempt >= kFindAttempts && !waiting_for_exit)) break;
    std::this_thread::sleep_for(kFindPause);
  }
  return {InstanceLock::Outcome::HeldElsewhere, {}};
}

void mark_instance_lock_exiting(const OwnedHandle& lock) {
  if (!lock.valid()) return;
  if (::pwrite(static_cast<int>(lock.get()), kExiting.data(), kExiting.size(), 0) !=
      static_cast<ssize_t>(kExiting.size())) {
    // Nothing to do: a waiting start then gives up after about a second.
  }
}

}  // namespace quelmar::toolkit
