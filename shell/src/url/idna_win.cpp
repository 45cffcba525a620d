// UTS #46 ToASCII of one label with Windows' IdnToAscii (normaliz), which
// since Windows 8 follows IDNA2008 with the UTS #46 mapping. url_host.cpp
// does the rest of domain to ASCII: the ASCII fast path, splitting into
// labels, the Standard's own checks. UTF-8 <-> UTF-16 is converted here.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winnls.h>

#include <string>

#include "url/url_internal.h"

namespace quelmar::url_detail {
namespace {

// Well-formed UTF-8 to UTF-16; nothing when ill-formed.
std::optional<std::wstring> utf8_to_utf16(std::string_view in) {
  std::wstring out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    char32_t cp = 0;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return std::nullopt;
    }
    if (need != 0 && i + need >= in.size()) return std::nullopt;
    for (std::size_t k = 1; k <= need; ++k) {
      const auto d = static_cast<unsigned char>(in[i + k]);
      if (d < lo || d > hi) return std::nullopt;
      lo = 0x80;
      hi = 0xBF;
      cp = (cp << 6) | (d & 0x3F);
    }
    i += need + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> label_to_ascii(std::string_view label, bool be_strict) {
  const auto wide = utf8_to_utf16(label);
  if (!wide) return std::nullopt;
  if (wide->empty()) return std::string();
  if (wide->size() > 0x7FFFFFFF) return std::nullopt;
  const DWORD flags = be_strict ? IDN_USE_STD3_ASCII_RULES : 0;
  const int in_len = static_cast<int>(wide->size());
  const int needed = IdnToAscii(flags, wide->c_str(), in_len, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring ascii(static_cast<std::size_t>(needed), L'\0');
  const int written = IdnToAscii(flags, wide->c_str(), in_len, ascii.data(), needed);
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
