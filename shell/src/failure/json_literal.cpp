#include "failure/json_literal.h"

#include "common/utf8.h"

namespace quelmar {

std::string json_string_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Repair first, so the literal is valid UTF-8 whatever the caller passed.
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out.push_back('"');
  for (const char ch : valid) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);  // including "/", U+007F and every multi-byte sequence
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace quelmar
