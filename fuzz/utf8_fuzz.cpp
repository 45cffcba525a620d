// The streaming validator, fed in pieces, agrees with a plain decoder; the
// repair leaves valid text as it is, and its output is valid and stable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace {

// Byte-at-a-time decoder after the RFC 3629 table, independent of utf8.cpp.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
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
      if (i + k >= s.size()) return false;
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "utf8: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? size : data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool valid = valid_utf8(text);

  quelmar::Utf8Validator validator;
  bool fed = true;
  for (std::size_t at = 0; at < text.size() && fed; at += piece) fed = validator.feed(text.substr(at, piece));
  if (validator.complete() != valid) fail("streaming validator disagrees");
  if (!fed && !validator.failed()) fail("feed said false but the validator has not failed");

  const std::string repaired = quelmar::to_valid_utf8(text);
  if (valid != (repaired == text)) fail("repair changed valid text or kept invalid text");
  if (!valid_utf8(repaired)) fail("repair left invalid bytes");
  if (quelmar::to_valid_utf8(repaired) != repaired) fail("repair is not stable");
  return 0;
}
