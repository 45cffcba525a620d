#pragma once
// The text of an operating-system error: the system's own message for the
// code, then " (os error N)". Each platform supplies system_message().
#include <string>

#include "common/result.h"

namespace quelmar {

// The system's message text for an error code, without a trailing line break.
std::string system_message(long code);

inline std::string os_error_text(long code) {
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

inline Error os_error(long code) { return Error{os_error_text(code)}; }

// The calling thread's last error: errno on POSIX, GetLastError() on Windows.
Error last_os_error();

}  // namespace quelmar
