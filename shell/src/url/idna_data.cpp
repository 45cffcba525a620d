// Lookups in the generated tables. Each table is a sorted array of range
// starts packed as (code point << 8) | value, so one binary search serves
// them all.
#include "url/idna_data.h"

#include <algorithm>
#include <cstddef>

namespace quelmar::url_detail {
namespace tables {
// Answers per-code-point questions for domain name processing from constant tables defined
// elsewhere. Property lookups find the range holding a code point and read its low byte, while
// decompositions and compositions need an exact match. Mappings and decompositions come back as
// views into one shared pool, so nothing is allocated or copied.
extern const char kUnicodeVersion[];
extern const std::uint32_t kIdnaRanges[], kIdnaMappings[], kCombiningClass[], kDecomposed[],
    kDecompositions[], kBidiClass[], kJoiningType[], kMarks[];
extern const std::uint64_t kCompositions[];
extern const char32_t kPool[];
extern const std::size_t kIdnaRanges_size, kCombiningClass_size, kDecomposed_size, kCompositions_size,
    kBidiClass_size, kJoiningType_size, kMarks_size;
}  // namespace tables
namespace {

// Index of the range holding `cp`; every table starts at U+0000.
std::size_t range_index(const std::uint32_t* table, std::size_t size, char32_t cp) {
  // The low byte is filled so that a range starting exactly at cp still sorts at or below the key.
  // With starts 0, 0x41 and 0x5B, cp 0x41 gives key 0x41FF, upper_bound stops at index 2 and the
  // result is 1.
  const std::uint32_t key = (static_cast<std::uint32_t>(cp) << 8) | 0xFF;
  return static_cast<std::size_t>(std::upper_bound(table, table + size, key) - table) - 1;
}

std::uint8_t range_value(const std::uint32_t* table, std::size_t size, char32_t cp) {
  // Keeps the shift above from dropping high bits; larger values read the last range.
  if (cp > 0x10FFFF) cp = 0x10FFFF;
  return static_cast<std::uint8_t>(table[range_index(table, size, cp)] & 0xFF);
}

// Offset in the upper 24 bits, length in the low 8: 0x1203 is 3 code points from offset 18.
std::u32string_view pool_slice(std::uint32_t packed) {
  return {tables::kPool + (packed >> 8), packed & 0xFF};
}

}  // namespace

IdnaEntry idna_entry(char32_t cp) {
  if (cp > 0x10FFFF) return {IdnaStatus::disallowed, {}};
  const std::size_t i = range_index(tables::kIdnaRanges, tables::kIdnaRanges_size, cp);
  const auto status = static_cast<IdnaStatus>(tables::kIdnaRanges[i] & 0xFF);
  // kIdnaMappings runs parallel to kIdnaRanges, so a mapped range shares one mapping.
  return {status, status == IdnaStatus::mapped ? pool_slice(tables::kIdnaMappings[i]) : std::u32string_view()};
}

int combining_class(char32_t cp) { return range_value(tables::kCombiningClass, tables::kCombiningClass_size, cp); }

std::u32string_view canonical_decomposition(char32_t cp) {
  const std::uint32_t* end = tables::kDecomposed + tables::kDecomposed_size;
  // kDecomposed holds plain code points, not packed ranges, so only an equal entry counts.
  const std::uint32_t* at = std::lower_bound(tables::kDecomposed, end, static_cast<std::uint32_t>(cp));
  if (at == end || *at != cp) return {};
  return pool_slice(tables::kDecompositions[at - tables::kDecomposed]);
}

char32_t primary_composite(char32_t first, char32_t second) {
  if (first > 0x10FFFF || second > 0x10FFFF) return 0;
  // Three 21-bit fields: first, second, composite. With the composite bits zero, the key sorts no
  // later than its pair's entry, and the comparison below ignores those bits.
  const std::uint64_t key = (std::uint64_t{first} << 42) | (std::uint64_t{second} << 21);
  const std::uint64_t* end = tables::kCompositions + tables::kCompositions_size;
  const std::uint64_t* at = std::lower_bound(tables::kCompositions, end, key);
  if (at == end || (*at >> 21) != (key >> 21)) return 0;
  return static_cast<char32_t>(*at & 0x1FFFFF);
}

BidiClass bidi_class(char32_t cp) {
  return static_cast<BidiClass>(range_value(tables::kBidiClass, tables::kBidiClass_size, cp));
}

JoiningType joining_type(char32_t cp) {
  return static_cast<JoiningType>(range_value(tables::kJoiningType, tables::kJoiningType_size, cp));
}

bool is_mark(char32_t cp) { return range_value(tables::kMarks, tables::kMarks_size, cp) != 0; }

std::string_view unicode_version() { return tables::kUnicodeVersion; }

}  // namespace quelmar::url_detail
