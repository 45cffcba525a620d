#pragma once
// Lookups in the Unicode tables generated at build time (idna_tables.py):
// the UTS #46 mapping table and the character properties that domain to
// ASCII needs.
#include <cstdint>
#include <string_view>

namespace quelmar::url_detail {

// UTS #46 status, without the STD3 distinctions (UseSTD3ASCIIRules is a
// check of its own).
enum class IdnaStatus : std::uint8_t { valid, deviation, mapped, ignored, disallowed };
struct IdnaEntry {
  IdnaStatus status;
  std::u32string_view mapping;  // for `mapped`
};
IdnaEntry idna_entry(char32_t cp);

int combining_class(char32_t cp);
// The full canonical decomposition, or empty when there is none (Hangul
// syllables are left to the normaliser's arithmetic).
std::u32string_view canonical_decomposition(char32_t cp);
// The primary composite of a pair, or 0 (Hangul left out as above).
char32_t primary_composite(char32_t first, char32_t second);

enum class BidiClass : std::uint8_t { other, L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM };
BidiClass bidi_class(char32_t cp);

enum class JoiningType : std::uint8_t { U, L, R, D, T, C };
JoiningType joining_type(char32_t cp);

// General_Category=Mark (Mn, Mc, Me).
bool is_mark(char32_t cp);

// The Unicode version the tables were made from ("15.0.0").
std::string_view unicode_version();

}  // namespace quelmar::url_detail
