#pragma once
// Pieces shared by the URL parser's files; not part of the module's interface.
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace quelmar::url_detail {

// Where Node 20's URL (ada 2.9), which the tests hold this parser to,
// departs from the Standard. parse_url follows the Standard (all true); the
// differential test turns them off only to tell a recorded difference from
// a new one (tests/url/known_differences.txt).
struct ParseOptions {
  // The Standard's path percent-encode set holds ^ (a recent change).
  bool encode_caret_in_path = true;
  // A space of an opaque path right before "?" or "#" is "%20" (recent too).
  bool encode_space_before_query_in_opaque_path = true;
  // "sc://h/.." has the path [""] ("sc://h/"); Node 20 leaves the path
  // empty when a final ".." finds nothing to remove in a non-special URL.
  bool keep_segment_after_final_dot_dot = true;
  // ".." keeps a file URL's first segment only when it is a normalized
  // Windows drive letter ("C:"); Node 20 keeps any that starts with one ("C:x").
  bool exact_drive_letter_in_shorten = true;
};
std::optional<Url> parse_url_with(std::string_view input, const ParseOptions& options);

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

// The code points a Punycode text (an A-label without its "xn--") stands
// for, in UTF-8; nothing when it is not valid Punycode.
std::optional<std::string> punycode_decode(std::string_view input);

// Per platform (idna_posix.cpp, idna_win.cpp): UTS #46 ToASCII of ONE label
// (UTF-8, holding something beyond ASCII; A-labels are checked in url_host),
// non-transitional, CheckHyphens=false, CheckBidi and CheckJoiners true,
// UseSTD3ASCIIRules and VerifyDnsLength = be_strict. Nothing when the label
// is invalid. The answer may contain dots when mapping produced them.
std::optional<std::string> label_to_ascii(std::string_view label, bool be_strict);

}  // namespace quelmar::url_detail
