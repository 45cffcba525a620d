/*
 * Sets close-on-exec on a range of descriptors, so that they stay open until exec and vanish
 * there. One close_range call does it where possible; otherwise the entries of /proc/self/fd are
 * marked, or failing that each number up to a limit. The listing uses raw system calls and a stack
 * buffer, avoiding the heap.
 */
#include "engine/descriptors_posix.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>

namespace quelmar {

namespace {

// The result is ignored, so numbers that are not open are simply passed over.
void mark(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

// The layout getdents64 writes; glibc's readdir would allocate.
struct LinuxDirent64 {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// False when /proc/self/fd cannot be read.
bool mark_listed(int first) {
  const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  alignas(LinuxDirent64) char buffer[4096];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      // Records vary in length, so each one's own length leads to the next.
      at += entry->length;
      int fd = 0;
      bool number = entry->name[0] != '\0';
      for (const char* c = entry->name; *c && number; ++c) {
        // Non-digits rule out the "." and ".." entries.
        number = *c >= '0' && *c <= '9' && fd <= (INT_MAX - 9) / 10;
        fd = fd * 10 + (*c - '0');
      }
      // The listing's own descriptor is skipped: it already has the flag and is closed below.
      if (number && fd >= first && fd != folder) mark(fd);
    }
  }
  ::close(folder);
  return true;
}

}  // namespace

void mark_close_on_exec_slowly(int first, int fallback_limit) {
  if (mark_listed(first)) return;
  for (int fd = first; fd < fallback_limit; ++fd) mark(fd);
}

void mark_close_on_exec_from(int first, int fallback_limit) {
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0) return;
  mark_close_on_exec_slowly(first, fallback_limit);
}

int descriptor_limit() {
  constexpr rlim_t kCap = 1 << 20;
  struct rlimit limit {};
  // An unreadable, unlimited or larger limit becomes 1048576, which bounds the number-by-number
  // loop and fits an int.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kCap) {
    return static_cast<int>(kCap);
  }
  return static_cast<int>(limit.rlim_cur);
}

}  // namespace quelmar
