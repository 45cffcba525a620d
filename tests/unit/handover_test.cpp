/*
 * Checks how a working folder and its arguments become one payload and come back, against literal
 * bytes, by round trip and at the size limits. The folder is the first piece and the arguments
 * follow; the current kind separates them with zero bytes, while the legacy kind splits at pipes
 * and ends at the first zero byte. Any other kind tried here decodes to no value. The comparison
 * and the printer at the top let the test macros work on Handover itself.
 */
#include "toolkit/handover.h"
#include "toolkit/single_instance_limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace std::literals;

namespace quelmar {

// Beside Handover, so that lookup finds them for std::optional<Handover> too.
bool operator==(const Handover& a, const Handover& b) {
  return a.working_folder == b.working_folder && a.args == b.args;
}

// The test library finds this by argument-dependent lookup, so it must stay in Handover's
// namespace and out of the unnamed one below.
void PrintTo(const Handover& h, std::ostream* os) {
  *os << "{" << testing::PrintToString(h.working_folder) << ", " << testing::PrintToString(h.args) << "}";
}

namespace {

// U+FFFD, the replacement character, in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Handover, EncodesFolderThenZeroSeparatedArguments) {
  EXPECT_EQ(encode_handover({"C:\\work", {"C:\\Quelmar\\quelmar.exe", "a b"}}),
            "C:\\work\0C:\\Quelmar\\quelmar.exe\0a b"s);
  // There is one zero byte for each argument and none at the end, so a folder without arguments is
  // encoded as the folder alone.
  EXPECT_EQ(encode_handover({"C:\\work", {}}), "C:\\work");
  // One empty argument is a single zero byte. The s suffix matters: as a plain literal the text
  // would end at that byte and be empty.
  EXPECT_EQ(encode_handover({"", {""}}), "\0"s);
}

TEST(Handover, RoundTrips) {
  // The first two cases differ by one separator alone, and the last ends in an empty argument;
  // both distinctions must survive the trip.
  const std::vector<Handover> cases = {
      {"", {}},
      {"", {""}},
      {"/home/me", {}},
      {"C:\\Users\\me", {"C:\\Program Files\\Quelmar\\quelmar.exe", "with space", "a|b", "", "\xC3\xBCn\xC3\xAF",
                         "\xF0\x9F\x98\x80", ""}},
  };
  for (const auto& h : cases) {
    EXPECT_EQ(decode_handover(kHandoverKind, encode_handover(h)), h);
  }
}

struct DecodeCase {
  std::string name;
  std::uint64_t kind;
  std::string payload;
  std::optional<Handover> expected;
};

TEST(Handover, DecodesEachKind) {
  // A sequence cut short, as E2 82, is repaired to one replacement character, while C0 80 gives
  // two. The last case shows that the kind is compared in all 64 bits: a cut to 32 would make it
  // kHandoverKind. An unknown kind gives no value, which differs from the empty Handover that an
  // empty payload gives.
  const std::vector<DecodeCase> cases = {
      {"empty payload", kHandoverKind, "", Handover{"", {}}},
      {"folder only", kHandoverKind, "C:\\work", Handover{"C:\\work", {}}},
      {"pipes are plain characters", kHandoverKind, "d|x\0a|b"s, Handover{"d|x", {"a|b"}}},
      {"empty pieces kept", kHandoverKind, "\0\0x\0"s, Handover{"", {"", "x", ""}}},
      {"invalid UTF-8 repaired", kHandoverKind, "d\xFF\0a\xE2\x82\0\xC0\x80"s,
       Handover{"d" + kFffd, {"a" + kFffd, kFffd + kFffd}}},
      {"legacy: split at pipes", kLegacyHandoverKind, "C:\\work|app.exe|a b", Handover{"C:\\work", {"app.exe", "a b"}}},
      {"legacy: up to the first zero byte", kLegacyHandoverKind, "dir|a\0ignored|x"s, Handover{"dir", {"a"}}},
      {"legacy: zero byte first", kLegacyHandoverKind, "\0dir|a"s, Handover{"", {}}},
      {"legacy: empty payload", kLegacyHandoverKind, "", Handover{"", {}}},
      {"legacy: empty pieces kept", kLegacyHandoverKind, "dir||", Handover{"dir", {"", ""}}},
      {"legacy: invalid UTF-8 repaired", kLegacyHandoverKind, "d\xFF|\xE2\x82", Handover{"d" + kFffd, {kFffd}}},
      {"kind 0", 0, "dir\0a"s, std::nullopt},
      {"kind 1541", 1541, "dir\0a"s, std::nullopt},
      {"kind 1544", 1544, "dir\0a"s, std::nullopt},
      {"1543 in the low 32 bits only", kHandoverKind + (std::uint64_t{1} << 32), "dir\0a"s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_handover(c.kind, c.payload), c.expected) << c.name;
  }
}

TEST(Handover, ReadsNothingPastThePayload) {
  // The bytes after the view are what a careless reader would run into.
  const std::string buffer = "dir|a\xC3\xA9|tail\0more"s;
  // The six bytes are "dir|a" and a lone C3. Reading one byte further would complete the
  // character, and the replacement expected below would be missing.
  const std::string_view legacy = std::string_view(buffer).substr(0, 6);  // cuts "é" in half
  EXPECT_EQ(decode_handover(kLegacyHandoverKind, legacy), (Handover{"dir", {"a" + kFffd}}));

  const std::string zeros = "dir\0a\xC3\xA9\0tail"s;
  const std::string_view current = std::string_view(zeros).substr(0, 6);  // likewise
  EXPECT_EQ(decode_handover(kHandoverKind, current), (Handover{"dir", {"a" + kFffd}}));
}

// The limits are found by looking, not decoding: what a receiver refuses
// unread. At the limits a payload is taken.
TEST(Handover, LimitsOfSizeAndPieces) {
  // A payload with n separators has n + 1 pieces, the folder among them, so the limit is reached
  // with one separator fewer.
  const std::size_t most_separators = kHandOverPieceLimit - 1;
  const struct {
    const char* name;
    std::uint64_t kind;
    std::string payload;
    bool within;
  } cases[] = {
      {"20 MiB", kHandoverKind, std::string(20u << 20, 'a'), false},
      {"1 MiB and a byte", kHandoverKind, std::string(kHandOverPayloadLimit + 1, 'a'), false},
      {"1 MiB", kHandoverKind, std::string(kHandOverPayloadLimit, 'a'), true},
      {"too many pieces", kHandoverKind, std::string(most_separators + 1, '\0'), false},
      {"the most pieces", kHandoverKind, std::string(most_separators, '\0'), true},
      {"legacy: too many pieces", kLegacyHandoverKind, std::string(most_separators + 1, '|'), false},
      {"legacy: the most pieces", kLegacyHandoverKind, std::string(most_separators, '|'), true},
      {"legacy: pieces after the zero byte are not read", kLegacyHandoverKind,
       "dir\0"s + std::string(most_separators + 1, '|'), true},
      {"legacy: zero bytes are no pieces", kLegacyHandoverKind, std::string(most_separators + 1, '\0'), true},
      {"legacy: 1 MiB and a byte", kLegacyHandoverKind, std::string(kHandOverPayloadLimit + 1, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(handover_within_limits(c.kind, c.payload), c.within) << c.name;
}

}  // namespace
}  // namespace quelmar
