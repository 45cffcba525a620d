/*
 * Checks the incremental UTF-8 validator and the repair function against a small, slow decoder
 * written here. Each sample goes to the validator whole, byte by byte and cut in two, because a
 * sequence may be split between feeds and the verdict must not depend on where. Hand-written
 * tables pin the boundary values and the exact repairs, while loops cover short strings and long
 * ASCII runs. A verdict needs complete after the last feed, as feed alone accepts an unfinished
 * sequence.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace std::literals;

namespace quelmar {
namespace {

// The UTF-8 bytes of U+FFFD, the replacement character that repairs insert.
const std::string kFffd = "\xEF\xBF\xBD";

// Straight from the definition: decode each sequence by its lead byte's
// length, then reject overlong forms, surrogates and values past U+10FFFF.
bool reference_valid(std::string_view s) {
  // Indexed by sequence length: the smallest code point that needs that many bytes. Entry 0 only
  // fills the gap, since length is at least 1 when it is read.
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain char may be signed, so without the cast bytes from 0x80 up could be negative and pass
    // the test for ASCII.
    const auto lead = static_cast<unsigned char>(s[i]);
    int length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07;
    } else {
      return false;
    }
    // Must come before the loop below, which reads s[i + k] without a check of its own.
    if (i + length > s.size()) return false;
    for (int k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    // Overlong forms end here: C1 BF decodes to (1 << 6) | 0x3F = 0x7F, below the 0x80 that two
    // bytes require.
    if (code < kSmallest[length]) return false;
    // ED A0 80 decodes to 0xD800, the first surrogate, and is refused although its bit pattern is
    // well formed.
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    // Four bytes can carry more than Unicode allows: F4 90 80 80 decodes to 0x110000.
    if (code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

bool valid_in_one_piece(std::string_view s) {
  Utf8Validator v;
  // Both calls are needed: a lone C3 passes feed as a possible beginning, and only complete
  // reports that it was cut off.
  return v.feed(s) && v.complete();
}

bool valid_byte_at_a_time(std::string_view s) {
  Utf8Validator v;
  for (char c : s) {
    if (!v.feed(std::string_view(&c, 1))) return false;
  }
  return v.complete();
}

bool valid_split_at(std::string_view s, std::size_t at) {
  Utf8Validator v;
  // The results of both feeds are dropped on purpose: a failure sticks, so complete must still
  // report one found in the first piece.
  v.feed(s.substr(0, at));
  v.feed(s.substr(at));
  return v.complete();
}

// Every way of feeding must agree with the reference.
void expect_agrees_with_reference(std::string_view s) {
  const bool expected = reference_valid(s);
  ASSERT_EQ(valid_in_one_piece(s), expected) << testing::PrintToString(std::string(s));
  ASSERT_EQ(valid_byte_at_a_time(s), expected) << testing::PrintToString(std::string(s));
  // Runs from 0 to the full size inclusive, so an empty first or last piece is tried as well.
  for (std::size_t at = 0; at <= s.size(); ++at) {
    ASSERT_EQ(valid_split_at(s, at), expected) << testing::PrintToString(std::string(s)) << " split at " << at;
  }
}

struct BoundaryCase {
  std::string name;
  // A std::string rather than a C string, so that the U+0000 case keeps its zero byte.
  std::string bytes;
  bool valid;
};

TEST(Utf8Validator, BoundaryCasesMatchTheDefinition) {
  const std::vector<BoundaryCase> cases = {
      {"empty", "", true},
      {"U+0000", "\0"s, true},
      {"U+007F", "\x7F", true},
      {"U+0080", "\xC2\x80", true},
      {"overlong U+007F", "\xC1\xBF", false},
      {"overlong U+0000", "\xC0\x80", false},
      {"U+07FF", "\xDF\xBF", true},
      {"overlong U+07FF", "\xE0\x9F\xBF", false},
      {"U+0800", "\xE0\xA0\x80", true},
      {"U+D7FF", "\xED\x9F\xBF", true},
      {"first surrogate", "\xED\xA0\x80", false},
      {"last surrogate", "\xED\xBF\xBF", false},
      {"U+E000", "\xEE\x80\x80", true},
      {"U+FFFF", "\xEF\xBF\xBF", true},
      {"overlong U+FFFF", "\xF0\x8F\xBF\xBF", false},
      {"U+10000", "\xF0\x90\x80\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"U+110000", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"lead FF", "\xFF", false},
      {"lone continuation", "\x80", false},
      {"truncated two-byte", "\xC3", false},
      {"truncated three-byte", "\xE2\x82", false},
      {"truncated four-byte", "\xF0\x9F\x98", false},
      {"ASCII after a lead byte", "\xC3" "A", false},
      {"mixed text", "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80!", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the reference itself to the hand-written verdict first; otherwise a mistake shared by
    // reference and validator would go unseen.
    EXPECT_EQ(reference_valid(c.bytes), c.valid);
    expect_agrees_with_reference(c.bytes);
  }
}

TEST(Utf8Validator, AgreesWithTheReferenceOnShortSequences) {
  // Every string of one or two bytes, and longer ones whose continuation
  // bytes come from the values around each boundary.
  for (int a = 0; a < 256; ++a) {
    expect_agrees_with_reference(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      std::string s{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(valid_in_one_piece(s), reference_valid(s)) << a << " " << b;
      // For two bytes this is the only cut with something on both sides, so it is also the
      // byte-at-a-time case.
      ASSERT_EQ(valid_split_at(s, 1), reference_valid(s)) << a << " " << b;
    }
  }
  // The second byte's range depends on the lead: A0 is the lowest after E0, 9F the highest after
  // ED, 90 the lowest after F0 and 8F the highest after F4. Both sides of each limit are listed,
  // with ASCII and lead bytes as plain intruders.
  const std::vector<unsigned char> edges = {0x00, 0x41, 0x7F, 0x80, 0x81, 0x8F, 0x90,
                                            0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xFF};
  // Starts at C0 so that leads which can never be valid, C0, C1 and F5 to FF, are tried along with
  // the good ones.
  for (int lead = 0xC0; lead < 256; ++lead) {
    for (unsigned char b : edges) {
      for (unsigned char c : edges) {
        std::string three{static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c)};
        expect_agrees_with_reference(three);
        for (unsigned char d : edges) {
          expect_agrees_with_reference(three + static_cast<char>(d));
        }
      }
    }
  }
}

TEST(Utf8Validator, FaultsInsideLongAsciiRunsAreFoundAtEveryOffset) {
  // The ASCII fast path reads words; a fault must be found wherever it sits
  // relative to them, and a valid sequence must survive every alignment.
  const std::vector<std::string> inserts = {"\x80", "\xC3", "\xED\xA0\x80", "\xC3\xA9",
                                            "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80"};
  for (const auto& insert : inserts) {
    for (std::size_t offset = 0; offset < 40; ++offset) {
      // The tail is never empty, so a lone C3 here is a lead followed by ASCII, not a cut-off end.
      const std::string s = std::string(offset, 'a') + insert + std::string(37, 'b');
      expect_agrees_with_reference(s);
    }
  }
}

TEST(Utf8Validator, FaultsAreFoundInEveryBlockOfTheWideAsciiPath) {
  // The fast path reads blocks of 64, then 16, then 8 bytes: a fault or a
  // valid sequence at any offset in a long run, with any tail, is seen alike.
  const std::vector<std::string> inserts = {"\x80", "\xC3", "\xC3\xA9", "\xED\xA0\x80", "\xF0\x9F\x98\x80"};
  for (const auto& insert : inserts) {
    // A step of 3 shares no factor with 8 or 16, so the offsets still reach every position within
    // blocks of those sizes.
    for (std::size_t offset = 40; offset < 200; offset += 3) {
      // The tails lie on and beside the block sizes. With tail 0 the insert ends the input, which
      // makes a lone C3 a truncated sequence.
      for (std::size_t tail : {0, 1, 15, 16, 17, 63, 64, 65}) {
        expect_agrees_with_reference(std::string(offset, 'a') + insert + std::string(tail, 'b'));
      }
    }
  }
}

TEST(Utf8Validator, StaysFailedUntilReset) {
  Utf8Validator v;
  EXPECT_TRUE(v.feed("\xE2\x82"));  // a valid beginning
  EXPECT_FALSE(v.complete());
  EXPECT_FALSE(v.failed());
  EXPECT_FALSE(v.feed("A"));
  EXPECT_TRUE(v.failed());
  // Once failed, even good input is refused, so a caller may look at the result only at the end.
  EXPECT_FALSE(v.feed("plain ASCII"));
  EXPECT_FALSE(v.complete());
  // The reset must clear the failure and any half-read sequence; the next feeds check both.
  v.reset();
  EXPECT_FALSE(v.feed("\xAC"));  // would have finished U+20AC without the reset
  EXPECT_TRUE(v.failed());
  v.reset();
  EXPECT_TRUE(v.feed("plain ASCII"));
  EXPECT_TRUE(v.complete());
}

struct RepairCase {
  std::string name;
  std::string bytes;
  std::string repaired;
};

// A beginning that could still have become valid is replaced as one unit, so E2 82 gives one
// U+FFFD. In E0 80 AF the 80 cannot follow E0, so each of the three bytes is replaced alone.
TEST(ToValidUtf8, ReplacesEachMaximalInvalidSubpart) {
  const std::vector<RepairCase> cases = {
      {"valid text is unchanged", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"lone continuation", "\x80", kFffd},
      {"two continuations", "\x80\xBF", kFffd + kFffd},
      {"truncated at the end", "a\xE2\x82", "a" + kFffd},
      {"truncated before ASCII", "\xE2\x82" "b", kFffd + "b"},
      {"truncated before a lead", "\xF0\x9F\x98\xC3\xA9", kFffd + "\xC3\xA9"},
      {"overlong two-byte", "\xC0\xAF", kFffd + kFffd},
      {"overlong three-byte", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"overlong four-byte", "\xF0\x80\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"past U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"byte FF", "x\xFFy", "x" + kFffd + "y"},
      {"zero byte is valid", "a\0b"s, "a\0b"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired) << c.name;
  }
}

TEST(ToValidUtf8, AlwaysGivesValidUtf8AndKeepsValidInput) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // The fixed last byte is a continuation, so the loops also form complete sequences such as
      // E2 82 BF, and C3 BF after an ASCII byte.
      const std::string s{static_cast<char>(a), static_cast<char>(b), '\xBF'};
      const std::string repaired = to_valid_utf8(s);
      // Judged by the reference, so the repair is not measured with the validator under test.
      ASSERT_TRUE(reference_valid(repaired)) << a << " " << b;
      if (reference_valid(s)) {
        ASSERT_EQ(repaired, s) << a << " " << b;
      }
    }
  }
}

}  // namespace
}  // namespace quelmar
