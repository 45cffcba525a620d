// Punycode (RFC 3492) both ways, on code points. Labels have no length limit
// here (the URL Standard turns VerifyDnsLength off), so both directions avoid
// the textbook quadratic work: a Fenwick tree counts code points already
// placed, instead of rescanning the label or shifting a vector.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "url/url_internal.h"

namespace quelmar::url_detail {
namespace {

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
}

int digit_value(char32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0') + 26;
  return -1;
}

char32_t digit_char(std::uint32_t d) { return d < 26 ? U'a' + d : U'0' + (d - 26); }

// Counts of marked positions 0..size-1.
class Fenwick {
 public:
  explicit Fenwick(std::size_t size) : tree_(size + 1, 0) {}
  void add(std::size_t pos, int value) {
    for (std::size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += value;
  }
  // Marked positions in [0, end).
  std::uint32_t prefix(std::size_t end) const {
    std::int64_t sum = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return static_cast<std::uint32_t>(sum);
  }
  // The position of the (k+1)-th marked one (k counted from 0).
  std::size_t find(std::uint32_t k) const {
    std::size_t pos = 0;
    std::size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (pos + step < tree_.size() && static_cast<std::uint32_t>(tree_[pos + step]) <= k) {
        pos += step;
        k -= static_cast<std::uint32_t>(tree_[pos]);
      }
    }
    return pos;
  }

 private:
  std::vector<std::int32_t> tree_;
};

}  // namespace

std::optional<std::u32string> punycode_decode(std::u32string_view input) {
  // Each insertion is (code point, index in the list at that time); the
  // final places are found afterwards, last insertion first, as the index-th
  // place not yet taken.
  std::vector<std::pair<char32_t, std::uint32_t>> inserted;
  const auto last_hyphen = input.rfind(U'-');
  std::size_t pos = 0;
  if (last_hyphen != std::u32string_view::npos) {
    for (std::size_t k = 0; k < last_hyphen; ++k) {
      if (input[k] >= 0x80) return std::nullopt;
      inserted.emplace_back(input[k], static_cast<std::uint32_t>(k));
    }
    pos = last_hyphen + 1;
  }
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (pos < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= input.size()) return std::nullopt;
      const int digit = digit_value(input[pos++]);
      if (digit < 0) return std::nullopt;
      const auto d = static_cast<std::uint32_t>(digit);
      if (d > (kMax - i) / w) return std::nullopt;
      i += d * w;
      const std::uint32_t t = threshold(k, bias);
      if (d < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto points = static_cast<std::uint32_t>(inserted.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMax - n) return std::nullopt;
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    inserted.emplace_back(static_cast<char32_t>(n), i);
    ++i;
  }
  std::u32string output(inserted.size(), U'\0');
  Fenwick free_places(inserted.size());
  for (std::size_t p = 0; p < inserted.size(); ++p) free_places.add(p, 1);
  for (std::size_t k = inserted.size(); k-- > 0;) {
    const std::size_t place = free_places.find(inserted[k].second);
    output[place] = inserted[k].first;
    free_places.add(place, -1);
  }
  return output;
}

std::optional<std::u32string> punycode_encode(std::u32string_view input) {
  std::u32string output;
  for (const char32_t c : input)
    if (c < 0x80) output.push_back(c);
  const std::size_t basic = output.size();
  if (basic > 0) output.push_back(U'-');

  // Positions of the non-basic code points, in code point order.
  std::vector<std::pair<char32_t, std::uint32_t>> pending;
  for (std::size_t p = 0; p < input.size(); ++p)
    if (input[p] >= 0x80) pending.emplace_back(input[p], static_cast<std::uint32_t>(p));
  std::sort(pending.begin(), pending.end());
  if (input.size() > kMax) return std::nullopt;

  // Marks the positions of the code points handled so far (all below n).
  Fenwick handled(input.size());
  for (std::size_t p = 0; p < input.size(); ++p)
    if (input[p] < 0x80) handled.add(p, 1);

  std::uint64_t n = kInitialN, delta = 0;
  std::uint32_t bias = kInitialBias;
  auto h = static_cast<std::uint32_t>(basic);
  for (std::size_t at = 0; at < pending.size();) {
    const char32_t m = pending[at].first;
    delta += (m - n) * (std::uint64_t{h} + 1);
    if (delta > kMax) return std::nullopt;
    n = m;
    std::size_t previous = 0;  // where the count of smaller code points goes on from
    std::size_t end = at;
    for (; end < pending.size() && pending[end].first == m; ++end) {
      const std::uint32_t place = pending[end].second;
      delta += handled.prefix(place) - handled.prefix(previous);
      if (delta > kMax) return std::nullopt;
      // Emit delta as a generalized variable-length integer.
      auto q = static_cast<std::uint32_t>(delta);
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        output.push_back(digit_char(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      output.push_back(digit_char(q));
      bias = adapt(static_cast<std::uint32_t>(delta), h + 1, h == basic);
      delta = 0;
      ++h;
      previous = place + 1;
    }
    delta += handled.prefix(input.size()) - handled.prefix(previous);
    for (std::size_t k = at; k < end; ++k) handled.add(pending[k].second, 1);
    ++delta;
    ++n;
    at = end;
  }
  return output;
}

}  // namespace quelmar::url_detail
