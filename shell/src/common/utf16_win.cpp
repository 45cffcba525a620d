/*
 * Converts between UTF-8 and UTF-16 in two passes: the first call has no buffer and returns the
 * size needed, the second fills a string of that size.
 */
#include "common/utf16_win.h"

#include <windows.h>

#include <climits>

namespace quelmar {

// Without MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS the system replaces
// what does not convert with U+FFFD instead of failing.
std::wstring to_utf16(std::string_view utf8) {
  // The system calls take int lengths and reject a zero length, so both cases end here with an
  // empty result.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int length = static_cast<int>(utf8.size());
  // The explicit length means no terminator is needed or counted: the two bytes of "é" give 1.
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), needed);
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  const int length = static_cast<int>(utf16.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

}  // namespace quelmar
