#pragma once
// The fuzz targets' reference for UTF-8: a byte-at-a-time decoder after the
// RFC 3629 table, written independently of common/utf8.cpp, which it checks.
#include <cstddef>
#include <string_view>

// Not traced for coverage: it runs over every byte of megabyte-long inputs,
// and its branches say nothing about the code under test.
#define QUELMAR_UNTRACED __attribute__((no_sanitize("coverage")))

QUELMAR_UNTRACED inline bool reference_valid_utf8(std::string_view text) {
  // Raw pointers: the string_view accessors would be traced all the same.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned b = s[i];
    int n;
    unsigned lo = 0x80, hi = 0xBF;
    if (b < 0x80) { ++i; continue; }
    if (b >= 0xC2 && b <= 0xDF) n = 1;
    else if (b == 0xE0) { n = 2; lo = 0xA0; }
    else if (b >= 0xE1 && b <= 0xEC) n = 2;
    else if (b == 0xED) { n = 2; hi = 0x9F; }
    else if (b >= 0xEE && b <= 0xEF) n = 2;
    else if (b == 0xF0) { n = 3; lo = 0x90; }
    else if (b >= 0xF1 && b <= 0xF3) n = 3;
    else if (b == 0xF4) { n = 3; hi = 0x8F; }
    else return false;
    for (int k = 1; k <= n; ++k) {
      if (i + k >= size) return false;
      const unsigned c = s[i + k];
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}
