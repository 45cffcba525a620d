// Unicode Normalization Form C (UAX #15): full canonical decomposition,
// canonical ordering, canonical composition. Hangul syllables by arithmetic.
#include <algorithm>

#include "url/idna_data.h"
#include "url/url_internal.h"

namespace quelmar::url_detail {
namespace {

// Normalises text in three passes: decompose every code point, sort each run of combining marks by
// class, then recombine marks and Hangul parts with the last starter. The order matters, because
// composition relies on sorted classes to tell whether a mark is blocked.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount;
constexpr char32_t kSCount = kLCount * kNCount;

void decompose(char32_t cp, std::u32string& out) {
  if (cp >= kSBase && cp < kSBase + kSCount) {
    const char32_t s = cp - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    // Remainder 0 means no trailing consonant. U+AC01 has s = 1 and gives U+1100, U+1161, U+11A8.
    if (s % kTCount != 0) out.push_back(kTBase + s % kTCount);
    return;
  }
  const std::u32string_view d = canonical_decomposition(cp);
  if (d.empty())
    out.push_back(cp);
  else
    out.append(d);
}

char32_t compose(char32_t first, char32_t second) {
  if (first >= kLBase && first < kLBase + kLCount && second >= kVBase && second < kVBase + kVCount)
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  // Only a syllable without a trailing consonant can take one; kTBase itself stands for none,
  // hence the strict comparison.
  if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 && second > kTBase &&
      second < kTBase + kTCount)
    return first + (second - kTBase);
  return primary_composite(first, second);
}

}  // namespace

std::u32string to_nfc(std::u32string_view text) {
  std::u32string decomposed;
  decomposed.reserve(text.size());
  for (const char32_t cp : text) decompose(cp, decomposed);

  // Canonical ordering: each run of non-starters sorted stably by class
  // (a sort, not pairwise swaps, so long runs stay cheap).
  for (std::size_t i = 0; i < decomposed.size();) {
    if (combining_class(decomposed[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < decomposed.size() && combining_class(decomposed[end]) != 0) ++end;
    // Stability matters: marks of equal class must keep their order, or the text would change its
    // meaning.
    std::stable_sort(decomposed.begin() + static_cast<std::ptrdiff_t>(i),
                     decomposed.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
    i = end;
  }

  std::u32string out;
  out.reserve(decomposed.size());
  // Index in out of the last starter; marks before any starter are copied unchanged.
  std::size_t starter = std::u32string::npos;
  int last_class = 0;
  for (const char32_t cp : decomposed) {
    const int cls = combining_class(cp);
    if (starter != std::u32string::npos) {
      const bool adjacent = out.size() == starter + 1;
      // A mark reaches the starter if nothing was kept between them or the last kept mark has a
      // lower class.
      if (adjacent || (last_class != 0 && last_class < cls)) {
        const char32_t composite = compose(out[starter], cp);
        if (composite != 0) {
          out[starter] = composite;
          // An absorbed mark leaves last_class alone, so later marks can still combine: a, U+0323,
          // U+0302 becomes U+1EA1, then U+1EAD.
          continue;
        }
      }
    }
    if (cls == 0) starter = out.size();
    last_class = cls;
    out.push_back(cp);
  }
  return out;
}

}  // namespace quelmar::url_detail
