// The JSON string literal of any bytes parses, with nlohmann-json, back to
// the text with invalid UTF-8 replaced by U+FFFD.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "failure/json_literal.h"
#include "common/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string literal = quelmar::json_string_literal(text);
  const nlohmann::json parsed = nlohmann::json::parse(literal, nullptr, false);
  if (!parsed.is_string() || parsed.get<std::string>() != quelmar::to_valid_utf8(text)) {
    std::fprintf(stderr, "json literal does not parse back to the text: %s\n", literal.c_str());
    std::abort();
  }
  return 0;
}
