#pragma once
// Pieces shared by the URL parser's files; not part of the module's interface.
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace quelmar::url_detail {

inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_hex_digit(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}
inline int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The percent-encode sets of the Standard, as byte predicates. Every byte of
// a non-ASCII code point's UTF-8 form is >= 0x80 and so is in every set.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };
bool in_encode_set(unsigned char c, EncodeSet set);
// Appends `c`, percent-encoded ("%XX", upper-case hex) when it is in `set`.
void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set);
// Percent-decodes bytes: "%XX" with two hex digits becomes that byte,
// anything else is kept as it is.
std::string percent_decode(std::string_view input);

bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

// The host parser. `input` is UTF-8; the answer is the host serialised
// ("[::1]", "127.0.0.1", "example.com", an opaque host), nothing on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// Punycode (RFC 3492) of a label without its "xn--"; nothing when the text
// is not valid Punycode, or on overflow.
std::optional<std::u32string> punycode_decode(std::u32string_view input);
std::optional<std::u32string> punycode_encode(std::u32string_view input);

// Unicode Normalization Form C.
std::u32string to_nfc(std::u32string_view text);

// UTS #46 ToASCII of a whole domain (UTF-8), with the URL Standard's flags:
// non-transitional, CheckHyphens off, CheckBidi and CheckJoiners on,
// UseSTD3ASCIIRules and VerifyDnsLength = be_strict. Nothing on an error.
std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict);

}  // namespace quelmar::url_detail
