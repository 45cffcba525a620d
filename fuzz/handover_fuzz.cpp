// The hand-over decoder on any kind and any bytes: no crash, only the two
// known kinds decode, every piece is valid UTF-8, and a kind-1543 value
// survives encoding and decoding again.
//
// Input: byte 0 picks the kind (0: 1543, 1: 1542, else the next eight bytes
// as a number); the rest is the payload.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "toolkit/handover.h"

namespace {
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "handover: %s\n", what);
  std::abort();
}
bool valid(std::string_view s) {
  quelmar::Utf8Validator v;
  return v.feed(s) && v.complete();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint64_t kind;
  std::size_t skip = 1;
  if (data[0] % 3 == 0) {
    kind = quelmar::kHandoverKind;
  } else if (data[0] % 3 == 1) {
    kind = quelmar::kLegacyHandoverKind;
  } else {
    kind = 0;
    const std::size_t n = std::min<std::size_t>(8, size - 1);
    std::memcpy(&kind, data + 1, n);
    skip += n;
  }
  const std::string_view payload(reinterpret_cast<const char*>(data) + skip, size - skip);
  const auto decoded = quelmar::decode_handover(kind, payload);
  const bool known = kind == quelmar::kHandoverKind || kind == quelmar::kLegacyHandoverKind;
  if (decoded.has_value() != known) fail("decoded an unknown kind or refused a known one");
  if (!decoded) return 0;
  if (!valid(decoded->working_folder)) fail("working folder is not valid UTF-8");
  for (const std::string& arg : decoded->args) {
    if (!valid(arg)) fail("argument is not valid UTF-8");
  }
  if (kind == quelmar::kHandoverKind) {
    const std::string encoded = quelmar::encode_handover(*decoded);
    if (encoded != quelmar::to_valid_utf8(payload)) fail("re-encoding is not the repaired payload");
    const auto again = quelmar::decode_handover(quelmar::kHandoverKind, encoded);
    if (!again || again->working_folder != decoded->working_folder || again->args != decoded->args) {
      fail("round trip changed the value");
    }
  } else {
    for (const std::string& arg : decoded->args) {
      if (arg.find('|') != std::string::npos || arg.find('\0') != std::string::npos) fail("legacy piece kept a separator");
    }
  }
  return 0;
}
