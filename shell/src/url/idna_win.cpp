// UTS #46 ToASCII of one label with Windows' IdnToAscii (normaliz), which
// since Windows 8 follows IDNA2008 with the UTS #46 mapping. url_host.cpp
// does the rest of domain to ASCII: the ASCII fast path, splitting into
// labels, the Standard's own checks.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winnls.h>

#include <string>

#include "common/utf16_win.h"
#include "common/utf8.h"
#include "url/url_internal.h"

namespace quelmar::url_detail {
std::optional<std::string> label_to_ascii(std::string_view label, bool be_strict) {
  if (!is_valid_utf8(label)) return std::nullopt;
  const std::wstring wide = to_utf16(label);
  if (wide.empty()) return std::string();
  if (wide.size() > 0x7FFFFFFF) return std::nullopt;
  const DWORD flags = be_strict ? IDN_USE_STD3_ASCII_RULES : 0;
  const int in_len = static_cast<int>(wide.size());
  const int needed = IdnToAscii(flags, wide.c_str(), in_len, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring ascii(static_cast<std::size_t>(needed), L'\0');
  const int written = IdnToAscii(flags, wide.c_str(), in_len, ascii.data(), needed);
  if (written <= 0) return std::nullopt;
  ascii.resize(static_cast<std::size_t>(written));
  // The answer is ASCII; UTF-16 to UTF-8 is then a narrowing, and anything
  // else means the conversion did not do what it should.
  std::string out;
  out.reserve(ascii.size());
  for (const wchar_t ch : ascii) {
    if (ch == L'\0') break;
    if (static_cast<unsigned>(ch) >= 0x80) return std::nullopt;
    out.push_back(static_cast<char>(ch));
  }
  return out;
}

}  // namespace quelmar::url_detail
