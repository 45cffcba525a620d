// One instance per user. The application id is the unique name on the D-Bus
// session bus: a second start is "remote" and its command line (arguments and
// working folder) goes to the first instance's command-line handler. A
// per-user lock file backs this up where no session bus can be reached; the
// kernel drops the lock when its holder dies, however it dies.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

// A folder only this user can enter: $XDG_RUNTIME_DIR when it is ours,
// else a 0700 folder of our own under /tmp. Empty when there is none.
std::string private_folder() {
  const uid_t uid = ::getuid();
  auto owned_private_dir = [uid](const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
           (info.st_mode & 077) == 0;
  };
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    if (owned_private_dir(runtime)) return runtime;
  }
  const std::string fallback = "/tmp/quelmar-" + std::to_string(uid);
  ::mkdir(fallback.c_str(), 0700);
  return owned_private_dir(fallback) ? fallback : std::string();
}

// -1 when the lock is held by a running instance; otherwise the descriptor
// that holds it now (or -2 when no lock could be made: that counts as first).
int take_instance_lock(const std::string& identifier) {
  const std::string folder = private_folder();
  if (folder.empty()) return -2;
  const std::string path = folder + "/" + identifier + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -2;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool claim_single_instance(Platform& platform) {
  GApplication* application = G_APPLICATION(platform.application);
  GError* error = nullptr;
  // Registration fails only when the bus refuses us outright; without a bus
  // GApplication carries on unregistered, which the lock below covers.
  if (!g_application_register(application, nullptr, &error)) g_clear_error(&error);

  if (g_application_get_is_remote(application)) {
    // Sends this start's arguments (argument 0 first) and working folder to
    // the first instance and returns its answer, 0.
    std::vector<char*> argv;
    for (auto& arg : platform.command_line) argv.push_back(arg.data());
    argv.push_back(nullptr);
    g_application_run(application, static_cast<int>(argv.size() - 1), argv.data());
    std::fflush(stdout);
    std::_Exit(0);
  }

  const int lock = take_instance_lock(std::string(platform.core->config->identity.identifier));
  if (lock == -1) {
    // Another instance runs without a reachable bus: nothing to hand over to.
    std::_Exit(0);
  }
  platform.lock_fd = lock >= 0 ? lock : -1;
  return true;
}

}  // namespace quelmar::toolkit
