#pragma once
#include <string>
#include <string_view>

namespace quelmar {

// The text as a JSON string literal (RFC 8259) with the least escaping:
// quotation mark, reverse solidus and U+0000..U+001F only. Bytes that are not
// valid UTF-8 become U+FFFD, so the literal is always valid UTF-8.
std::string json_string_literal(std::string_view text);

}  // namespace quelmar
