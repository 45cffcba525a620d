/*
 * Supplies the Windows message text and last-error lookup behind os_error(), converting the
 * system's UTF-16 text to UTF-8.
 */
#include <windows.h>

#include <memory>

#include "common/os_error.h"
#include "common/utf16_win.h"

namespace quelmar {

std::string system_message(long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through this
  // argument, hence the cast of a pointer to a pointer; LocalFree must release it.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, decltype(&LocalFree)> owner(buffer, &LocalFree);
  if (length == 0 || !buffer) return "Unknown error";
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.remove_suffix(1);
  return to_utf8(text);
}

Error last_os_error() { return os_error(static_cast<long>(GetLastError())); }

}  // namespace quelmar
