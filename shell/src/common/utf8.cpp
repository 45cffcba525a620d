// UTF-8 checking and repair after RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF. The per-lead-byte bounds on the first continuation
// byte are those of the WHATWG decoder, so both functions agree on what a
// maximal invalid subpart is.
#include "common/utf8.h"

#include <bit>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelmar {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// For a byte that starts a sequence: how many continuation bytes follow and
// the bounds of the first one. False for a byte that cannot start one
// (a continuation byte, C0, C1, F5..FF).
bool classify_lead(unsigned char b, int& pending, std::uint8_t& lower, std::uint8_t& upper) {
  lower = 0x80;
  upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    pending = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    if (b == 0xE0) lower = 0xA0;  // below: overlong
    if (b == 0xED) upper = 0x9F;  // above: surrogates
    pending = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) lower = 0x90;  // below: overlong
    if (b == 0xF4) upper = 0x8F;  // above: beyond U+10FFFF
    pending = 3;
  } else {
    return false;
  }
  return true;
}

// Skips ASCII bytes: the engine's output is almost all ASCII, and this runs
// on every byte of it. Sixteen bytes at a time with SSE2 (every x86-64 has
// it), else eight; the first non-ASCII byte of a block is found from the mask
// instead of byte by byte.
const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  while (end - p >= 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
    p += 64;
  }
  while (end - p >= 16) {
    const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    word &= kHighBits;
    // Little-endian: the lowest set bit belongs to the first such byte.
    if (word != 0 && std::endian::native == std::endian::little) return p + std::countr_zero(word) / 8;
    if (word != 0) break;
    p += 8;
  }
  while (p != end && *p < 0x80) ++p;
  return p;
}

}  // namespace

bool Utf8Validator::feed(std::string_view bytes) {
  if (failed_) return false;
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* const end = p + bytes.size();
  int pending = pending_;
  std::uint8_t lower = lower_;
  std::uint8_t upper = upper_;
  while (p != end) {
    if (pending == 0) {
      p = skip_ascii(p, end);
      if (p == end) break;
      if (!classify_lead(*p++, pending, lower, upper)) {
        failed_ = true;
        return false;
      }
    } else {
      const unsigned char b = *p++;
      if (b < lower || b > upper) {
        failed_ = true;
        return false;
      }
      lower = 0x80;
      upper = 0xBF;
      --pending;
    }
  }
  pending_ = pending;
  lower_ = lower;
  upper_ = upper;
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  Utf8Validator whole;
  if (whole.feed(bytes) && whole.complete()) return std::string(bytes);

  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  auto* const s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n + n / 2);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int pending = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    if (!classify_lead(b, pending, lower, upper)) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; the first byte that does not
    // ends the invalid subpart and is looked at again as a lead byte.
    std::size_t j = i + 1;
    while (pending > 0 && j < n && s[j] >= lower && s[j] <= upper) {
      lower = 0x80;
      upper = 0xBF;
      --pending;
      ++j;
    }
    if (pending == 0) {
      out.append(bytes.data() + i, j - i);
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

std::u32string to_code_points(std::string_view bytes) {
  const std::string valid = to_valid_utf8(bytes);
  auto* const s = reinterpret_cast<const unsigned char*>(valid.data());
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const unsigned char b = s[i];
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (s[i + static_cast<std::size_t>(k)] & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace quelmar
