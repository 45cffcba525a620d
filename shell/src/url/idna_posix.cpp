// UTS #46 ToASCII of one label with libidn2 (url_host.cpp does the rest of
// domain to ASCII: the ASCII fast path, splitting into labels, the
// Standard's own checks).
//
// libidn2 follows IDNA2008 with the UTS #46 mapping, which is stricter than
// the UTS #46 processing the URL Standard asks for in a few places; see
// tests/url/known_differences.txt. What is done about it here:
// - A U-label is converted without libidn2's A-label round trip, which would
//   refuse labels with STD3-disallowed ASCII ("_", "+", ...) that the
//   Standard (UseSTD3ASCIIRules=false) accepts.
// - A-labels ("xn--") are decoded and checked in url_host.cpp, on every
//   platform alike; only U-labels come here.
// - CheckHyphens=false: a U-label that libidn2 refuses only for its hyphens
//   ("ab--é", "é-") is converted with its hyphens swapped for "+" (same
//   bidi class, and the Punycode of a label does not depend on which basic
//   code points it holds), and the hyphens are put back.
#include <idn2.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "url/url_internal.h"

namespace quelmar::url_detail {
namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

int lookup(const std::string& label, int flags, std::string& out) {
  char* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()),
                                reinterpret_cast<uint8_t**>(&raw), flags);
  const std::unique_ptr<char, FreeDeleter> owned(raw);
  if (rc == IDN2_OK && raw != nullptr) out = raw;
  return raw == nullptr && rc == IDN2_OK ? IDN2_MALLOC : rc;
}

std::optional<std::string> u_label_to_ascii(const std::string& text, int flags) {
  std::string out;
  const int rc = lookup(text, flags | IDN2_NO_ALABEL_ROUNDTRIP, out);
  if (rc == IDN2_OK) return out;
  if (rc != IDN2_2HYPHEN && rc != IDN2_HYPHEN_STARTEND) return std::nullopt;

  // CheckHyphens=false: retry with the hyphens as "+" (see the top).
  if (text.find('+') != std::string::npos) return std::nullopt;
  std::string swapped = text;
  std::size_t hyphens = 0;
  for (char& ch : swapped)
    if (ch == '-') {
      ch = '+';
      ++hyphens;
    }
  if (hyphens == 0) return std::nullopt;
  if (lookup(swapped, flags | IDN2_NO_ALABEL_ROUNDTRIP, out) != IDN2_OK) return std::nullopt;
  std::size_t pluses = 0;
  for (const char ch : out) pluses += ch == '+';
  if (pluses != hyphens) return std::nullopt;  // mapping made a "+" of its own
  for (char& ch : out)
    if (ch == '+') ch = '-';
  return out;
}

}  // namespace

std::optional<std::string> label_to_ascii(std::string_view label, bool be_strict) {
  const std::string text(label);
  if (text.find('\0') != std::string::npos) return std::nullopt;  // a C string can't hold it
  int flags = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT;
  if (be_strict) flags |= IDN2_USE_STD3_ASCII_RULES;
  return u_label_to_ascii(text, flags);
}

}  // namespace quelmar::url_detail
