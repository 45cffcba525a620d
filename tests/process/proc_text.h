#pragma once
// Reads a small file whole, as text, with no exceptions: a /proc file whose
// process ends between the open and the read fails with ESRCH, and
// std::ifstream turns that into a thrown exception mid-iteration. Any
// failure reads as empty, which the callers take as "gone".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace quelmar::testing {

inline std::string read_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      if (got < 0) text.clear();
      break;
    }
  }
  ::close(fd);
  return text;
}

}  // namespace quelmar::testing
