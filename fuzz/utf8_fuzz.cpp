// The streaming validator, fed in pieces, agrees with a plain decoder; the
// repair leaves valid text as it is, and its output is valid and stable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "reference_utf8.h"

namespace {


[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "utf8: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? size : data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool valid = reference_valid_utf8(text);

  quelmar::Utf8Validator validator;
  bool fed = true;
  for (std::size_t at = 0; at < text.size() && fed; at += piece) fed = validator.feed(text.substr(at, piece));
  if (validator.complete() != valid) fail("streaming validator disagrees");
  if (!fed && !validator.failed()) fail("feed said false but the validator has not failed");

  const std::string repaired = quelmar::to_valid_utf8(text);
  if (valid != (repaired == text)) fail("repair changed valid text or kept invalid text");
  if (!reference_valid_utf8(repaired)) fail("repair left invalid bytes");
  if (quelmar::to_valid_utf8(repaired) != repaired) fail("repair is not stable");
  return 0;
}
