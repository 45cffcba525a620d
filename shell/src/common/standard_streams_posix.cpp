#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/standard_streams.h"

namespace quelmar {

void keep_standard_streams_open() {
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the one just found closed.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace quelmar
