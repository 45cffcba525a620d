#include <cerrno>
#include <cstring>

#include "common/os_error.h"

namespace quelmar {

std::string system_message(long code) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may or may not be `buffer`.
  return ::strerror_r(static_cast<int>(code), buffer, sizeof buffer);
}

Error last_os_error() { return os_error(errno); }

}  // namespace quelmar
