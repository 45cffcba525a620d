// UTS #46 ToASCII (section 4 Processing, 4.1 Validity Criteria), as the URL
// Standard's domain to ASCII calls it: Transitional_Processing and
// CheckHyphens off, CheckBidi and CheckJoiners on, IgnoreInvalidPunycode
// off; UseSTD3ASCIIRules and VerifyDnsLength as asked. The same code and the
// same generated tables on every platform.
#include <string>
#include <vector>

#include "common/utf8.h"
#include "url/idna_data.h"
#include "url/url_internal.h"

namespace quelmar::url_detail {
namespace {

bool is_ascii(std::u32string_view s) {
  for (const char32_t c : s)
    if (c >= 0x80) return false;
  return true;
}

bool starts_with_xn(std::u32string_view label) { return label.starts_with(U"xn--"); }

constexpr char32_t kZwnj = 0x200C, kZwj = 0x200D;
constexpr int kVirama = 9;

// RFC 5892 Appendix A.1 and A.2 (CONTEXTJ).
bool joiners_allowed(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != kZwnj && label[i] != kZwj) continue;
    if (i > 0 && combining_class(label[i - 1]) == kVirama) continue;
    if (label[i] == kZwj) return false;
    // (Joining_Type:{L,D})(Joining_Type:T)* ZWNJ (Joining_Type:T)*(Joining_Type:{R,D})
    std::size_t before = i;
    while (before > 0 && joining_type(label[before - 1]) == JoiningType::T) --before;
    if (before == 0) return false;
    const JoiningType left = joining_type(label[before - 1]);
    if (left != JoiningType::L && left != JoiningType::D) return false;
    std::size_t after = i + 1;
    while (after < label.size() && joining_type(label[after]) == JoiningType::T) ++after;
    if (after == label.size()) return false;
    const JoiningType right = joining_type(label[after]);
    if (right != JoiningType::R && right != JoiningType::D) return false;
  }
  return true;
}

// RFC 5893 section 2, the six conditions, for a label of a Bidi domain name.
bool satisfies_bidi_rule(std::u32string_view label) {
  using B = BidiClass;
  if (label.empty()) return true;  // the root label has no characters to hold to it
  const B first = bidi_class(label.front());
  const bool rtl = first == B::R || first == B::AL;
  if (!rtl && first != B::L) return false;
  bool has_en = false, has_an = false;
  B last = B::other;
  for (const char32_t c : label) {
    const B b = bidi_class(c);
    const bool allowed = rtl ? (b == B::R || b == B::AL || b == B::AN || b == B::EN || b == B::ES || b == B::CS ||
                                b == B::ET || b == B::ON || b == B::BN || b == B::NSM)
                             : (b == B::L || b == B::EN || b == B::ES || b == B::CS || b == B::ET || b == B::ON ||
                                b == B::BN || b == B::NSM);
    if (!allowed) return false;
    has_en |= b == B::EN;
    has_an |= b == B::AN;
    if (b != B::NSM) last = b;
  }
  if (rtl) return (last == B::R || last == B::AL || last == B::EN || last == B::AN) && !(has_en && has_an);
  return last == B::L || last == B::EN;
}

bool is_bidi_domain(const std::vector<std::u32string>& labels) {
  for (const std::u32string& label : labels)
    for (const char32_t c : label) {
      const BidiClass b = bidi_class(c);
      if (b == BidiClass::R || b == BidiClass::AL || b == BidiClass::AN) return true;
    }
  return false;
}

// Validity criteria 1 and 3 to 7 (CheckHyphens off); joiners and Bidi are
// checked by the caller.
bool is_valid_label(std::u32string_view label, bool use_std3_ascii_rules) {
  if (starts_with_xn(label)) return false;
  if (!label.empty() && is_mark(label.front())) return false;
  for (const char32_t c : label) {
    if (c == U'.') return false;
    const IdnaStatus status = idna_entry(c).status;
    if (status != IdnaStatus::valid && status != IdnaStatus::deviation) return false;
    if (use_std3_ascii_rules && c < 0x80 && !((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-'))
      return false;
  }
  return to_nfc(label) == label;
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  // 1. Map. Disallowed code points stay, for the validity check to refuse.
  std::u32string mapped;
  for (const char32_t c : to_code_points(domain)) {
    const IdnaEntry entry = idna_entry(c);
    if (entry.status == IdnaStatus::ignored) continue;
    if (entry.status == IdnaStatus::mapped)
      mapped.append(entry.mapping);
    else
      mapped.push_back(c);
  }
  // 2. Normalize. 3. Break.
  const std::u32string normalized = to_nfc(mapped);
  std::vector<std::u32string> labels(1);
  for (const char32_t c : normalized) {
    if (c == U'.')
      labels.emplace_back();
    else
      labels.back().push_back(c);
  }

  // 4. Convert/Validate: A-labels are decoded, then every label checked.
  for (std::u32string& label : labels) {
    if (starts_with_xn(label)) {
      if (!is_ascii(label)) return std::nullopt;
      auto decoded = punycode_decode(std::u32string_view(label).substr(4));
      if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
      label = std::move(*decoded);
    }
    if (!is_valid_label(label, be_strict) || !joiners_allowed(label)) return std::nullopt;
  }
  if (is_bidi_domain(labels))
    for (const std::u32string& label : labels)
      if (!satisfies_bidi_rule(label)) return std::nullopt;

  // ToASCII: labels beyond ASCII become A-labels.
  std::string result;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) result.push_back('.');
    if (is_ascii(labels[i])) {
      for (const char32_t c : labels[i]) result.push_back(static_cast<char>(c));
      continue;
    }
    const auto encoded = punycode_encode(labels[i]);
    if (!encoded) return std::nullopt;
    result += "xn--";
    for (const char32_t c : *encoded) result.push_back(static_cast<char>(c));
  }

  if (be_strict) {
    // VerifyDnsLength: 1 to 253 octets without the root label's dot, every
    // other label 1 to 63.
    std::string_view checked = result;
    if (!checked.empty() && checked.back() == '.') checked.remove_suffix(1);
    if (checked.empty() || checked.size() > 253) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
      const std::size_t dot = checked.find('.', start);
      const std::size_t length = (dot == std::string_view::npos ? checked.size() : dot) - start;
      if (length == 0 || length > 63) return std::nullopt;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  return result;
}

}  // namespace quelmar::url_detail
