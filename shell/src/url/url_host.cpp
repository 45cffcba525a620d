// Host parsing of the WHATWG URL Standard: IPv6, IPv4, opaque hosts and
// domains (domain to ASCII; the UTS #46 work is in uts46.cpp), plus the
// percent-encoding helpers the parser shares.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "url/url.h"
#include "url/url_internal.h"

namespace quelmar {
namespace url_detail {

// Turns the host text cut out by the URL parser into its serialized form and supplies the byte
// encoders the parser uses for other components. parse_host picks the route: brackets mean IPv6,
// an opaque host is checked and encoded, and anything else is percent-decoded, passed through
// domain_to_ascii and then tested for an IPv4 ending. Each address parser yields a numeric value
// that a matching serializer prints, so different spellings of one address come out alike. Failure
// travels up as an empty optional.
bool in_encode_set(unsigned char c, EncodeSet set) {
  // C0 control percent-encode set: C0 controls and everything above U+007E.
  if (c < 0x20 || c > 0x7E) return true;
  // '%' appears in none of these sets, so escapes already present in the input pass through and
  // are not encoded twice.
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::path:
      // The query set and ?, ^, `, {, }.
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' ||
             c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      // The path set and /, :, ;, =, @, [ to ^, |.
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  // Reached only for a value that no case lists; the byte is then encoded.
  return true;
}

void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

// Makes a single pass, so decoded output is not decoded again: "%2541" becomes "%41". A '%'
// without two hex digits after it stays as it is. The result can hold any byte, including NUL and
// ill-formed UTF-8, so callers must validate it.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() &&
        is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(input[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// '%' is refused because a domain has been percent-decoded by the time it is checked; one that is
// left came from a malformed escape or from "%25".
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

namespace {

bool is_ascii(std::string_view s) {
  for (const char ch : s)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

std::string lowered(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) out.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(ch))));
  return out;
}

// Returns one part more than there are separators, so the result is never empty and back() is
// valid even for empty input; "1.2." gives "1", "2" and "". The parts are views into s and must
// not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// ---- IPv6 ----------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  // Index of the first piece after "::", or -1 while none has been seen.
  int compress = -1;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t p) -> int {
    return p < input.size() ? static_cast<unsigned char>(input[p]) : -1;
  };
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    // The "::" takes one slot itself, so it stands for at least one zero piece.
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != -1) {
    // Input remains but all eight pieces are filled. This also keeps the array writes below in
    // range.
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      // A second "::" would make the number of zeros ambiguous.
      if (compress != -1) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(pointer) != -1 && is_ascii_hex_digit(static_cast<unsigned char>(at(pointer)))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(pointer))));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the start of a dotted IPv4 tail, so they are read again
      // as decimal.
      pointer -= static_cast<std::size_t>(length);
      // The tail fills two pieces, so it can start at index 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4)
            ++pointer;
          else
            return std::nullopt;
        }
        if (at(pointer) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(pointer))))
          return std::nullopt;
        while (at(pointer) != -1 && is_ascii_digit(static_cast<unsigned char>(at(pointer)))) {
          const int number = at(pointer) - '0';
          // A further digit after a leading zero fails, so "0" is accepted and "01" is not.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[static_cast<std::size_t>(piece_index)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(pointer) == ':') {
      ++pointer;
      // A single colon must be followed by something: "1:" fails here, while "1::" goes round
      // again and sets compress.
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Pieces after "::" were stored directly behind it and now move to the end. For "::1" the 1
    // sits at index 1 with compress 1 and piece_index 2, so swaps is 1 and index 1 trades places
    // with 7. Working from the back, the zeros end up in the gap.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::", all eight pieces must be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  // Starting at 1 with a strict comparison leaves a lone zero uncompressed and lets the first of
  // two equally long runs win.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    const std::uint16_t piece = address[static_cast<std::size_t>(i)];
    if (ignore0 && piece == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece one colon has already been written, so a single one completes the
      // "::". The pieces 1, six zeros and 2 print as "1:" then ":" then "2".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (piece >> shift) & 0xF;
      // Skips leading zeros but always prints the last nibble, so a zero piece shows as "0".
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 ----------------------------------------------------------------

constexpr std::uint64_t kIpv4Cap = std::uint64_t{1} << 40;  // anything this big fails anyway

// The IPv4 number parser: the value (saturated at kIpv4Cap), or nothing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Only the prefix was there: "0x" counts as zero.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (const char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      if (!is_ascii_digit(c) || (radix == 8 && c > '7')) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
    }
    value = value * radix + digit;
    // Saturating instead of returning lets the remaining digits still be checked. From the cap,
    // one more step stays below 2^45, so the 64-bit value cannot wrap.
    if (value > kIpv4Cap) value = kIpv4Cap;
  }
  return value;
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// qualifies. A last label of digits alone counts even if it is no valid number: "a.08" answers
// true, and parse_ipv4 then rejects it.
bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split(input, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (const char ch : last)
      if (!is_ascii_digit(static_cast<unsigned char>(ch))) all_digits = false;
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the others leave. Four parts give a limit of 2^8, two give
  // 2^24 and one gives 2^32. "127.1" is therefore 127 << 24 plus 1, that is 127.0.0.1. There are
  // between one and four numbers here, so the shift stays between 8 and 32.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---- opaque hosts ----------------------------------------------------------

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (const char ch : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  std::string out;
  for (const char ch : input) append_percent_encoded(out, static_cast<unsigned char>(ch), EncodeSet::c0_control);
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // The closing bracket must be the last byte, so "[::1]x" fails.
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  // UTF-8 decode without BOM: an ill-formed sequence would become U+FFFD,
  // which UTS #46 disallows, so it fails here directly.
  const std::string domain = percent_decode(input);
  // Tested after decoding, because escapes such as "%FF" can produce bytes that are not valid
  // UTF-8.
  if (!is_valid_utf8(domain)) return std::nullopt;
  auto ascii_domain = domain_to_ascii(domain, false);
  if (!ascii_domain) return std::nullopt;
  if (ends_in_a_number(*ascii_domain)) {
    const auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii_domain;
}

}  // namespace url_detail

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  using namespace url_detail;
  if (!is_valid_utf8(domain)) return std::nullopt;
  std::string result;
  if (!be_strict && is_ascii(domain)) {
    // The URL Standard's shortcut: a domain of ASCII alone is lower-cased,
    // not put through UTS #46 (so "xn--" labels are not decoded or checked).
    result = lowered(domain);
  } else {
    auto ascii = uts46_to_ascii(domain, be_strict);
    if (!ascii) return std::nullopt;
    result = std::move(*ascii);
  }
  // These checks look at the finished ASCII form, so a delimiter that came from an escape, such as
  // "%2F", is caught here. With be_strict the uts46_to_ascii result is returned as it stands,
  // without them.
  if (!be_strict) {
    if (result.empty()) return std::nullopt;
    for (const char ch : result)
      if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  return result;
}

}  // namespace quelmar
