/*
 * Feeds byte streams to ReadyLineScanner and checks which payloads reach its callback and what
 * feed and finish return. A line counts as ready when it begins with the marker including its
 * space; the payload is the rest without LF or CR LF. Invalid UTF-8 in any line stops the scanner
 * for good, but payloads passed on before it stand. One table of streams is run whole, byte by
 * byte and at every split, since the result must not depend on the pieces. The later tests use the
 * allocation probe to bound the memory taken.
 */
#include "ready/line_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allocation_probe.h"

using namespace std::literals;

namespace quelmar {
namespace {

struct Outcome {
  std::vector<std::string> payloads;
  bool ok = true;  // every feed and the finish returned true
};

// Feeds the pieces in order, stopping at the first false as a reader would.
Outcome scan(const std::vector<std::string_view>& pieces) {
  Outcome outcome;
  ReadyLineScanner scanner([&](std::string payload) { outcome.payloads.push_back(std::move(payload)); });
  for (std::string_view piece : pieces) {
    // finish is not called after a failed feed; the payloads gathered so far stay in the outcome.
    if (!scanner.feed(piece)) {
      outcome.ok = false;
      return outcome;
    }
  }
  outcome.ok = scanner.finish();
  return outcome;
}

struct LineCase {
  std::string name;
  std::string stream;
  std::vector<std::string> payloads;
  bool ok;
};

const std::vector<LineCase>& line_cases() {
  // Static, so the streams outlive the views that the tests cut from them. LF ends a line even
  // inside a multi-byte sequence: "\xC3\n\xA9\n" is two invalid lines, not one character. A CR is
  // dropped only directly before LF, and only one of them, so "abc\r\r\n" gives "abc\r".
  static const std::vector<LineCase> cases = {
      {"empty stream", "", {}, true},
      {"one empty line", "\n", {}, true},
      {"ready line with LF", "QUELMAR_READY {\"url\":\"x\"}\n", {"{\"url\":\"x\"}"}, true},
      {"ready line with CR LF", "QUELMAR_READY abc\r\n", {"abc"}, true},
      {"only the CR before LF goes", "QUELMAR_READY abc\r\r\n", {"abc\r"}, true},
      {"lone CR stays", "QUELMAR_READY a\rb\n", {"a\rb"}, true},
      {"last line without LF", "QUELMAR_READY abc", {"abc"}, true},
      {"trailing CR of a last line without LF stays", "QUELMAR_READY abc\r", {"abc\r"}, true},
      {"13 bytes: marker without its space", "QUELMAR_READY\n", {}, true},
      {"13 bytes and CR LF", "QUELMAR_READY\r\n", {}, true},
      {"13 bytes at end of stream", "QUELMAR_READY", {}, true},
      {"exact marker: empty payload", "QUELMAR_READY \n", {""}, true},
      {"exact marker with CR LF", "QUELMAR_READY \r\n", {""}, true},
      {"exact marker at end of stream", "QUELMAR_READY ", {""}, true},
      {"marker after a byte-order mark", "\xEF\xBB\xBFQUELMAR_READY x\n", {}, true},
      {"marker after a space", " QUELMAR_READY x\n", {}, true},
      {"marker inside a line", "log: QUELMAR_READY x\n", {}, true},
      {"lower-case marker", "quelmar_ready x\n", {}, true},
      {"tab instead of space", "QUELMAR_READY\tx\n", {}, true},
      {"near miss then ready", "QUELMAR_READX y\nQUELMAR_READY z\n", {"z"}, true},
      {"other lines around", "starting\n\nh\xC3\xA9llo\r\nQUELMAR_READY a\nbye\n", {"a"}, true},
      {"every ready line is passed on", "QUELMAR_READY a\nQUELMAR_READY b", {"a", "b"}, true},
      {"non-ASCII payload", "QUELMAR_READY \xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80\n", {"\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"}, true},
      {"zero byte in payload", "QUELMAR_READY a\0b\n"s, {"a\0b"s}, true},
      {"invalid line before a ready line", "\xFF\nQUELMAR_READY a\n", {}, false},
      {"invalid line after a ready line", "QUELMAR_READY a\n\xC0\x80\nQUELMAR_READY b\n", {"a"}, false},
      {"invalid tail of a ready line", "QUELMAR_READY {\"url\":\"x\"}\xFF\n", {}, false},
      {"invalid byte inside the marker", "QUELMAR\xFF_READY x\n", {}, false},
      {"surrogate in an ordinary line", "x\xED\xA0\x80y\nQUELMAR_READY a\n", {}, false},
      {"truncated sequence at end of line", "QUELMAR_READY \xE2\x82\nQUELMAR_READY b\n", {}, false},
      {"sequence cut by LF", "\xC3\n\xA9\nQUELMAR_READY b\n", {}, false},
      {"truncated sequence at end of stream", "QUELMAR_READY \xE2\x82", {}, false},
      {"invalid last line without LF", "QUELMAR_READY a\nlog \xFF", {"a"}, false},
  };
  return cases;
}

TEST(ReadyLineScanner, FramesLinesAndPicksReadyLines) {
  for (const auto& c : line_cases()) {
    SCOPED_TRACE(c.name);
    const Outcome whole = scan({c.stream});
    EXPECT_EQ(whole.payloads, c.payloads);
    EXPECT_EQ(whole.ok, c.ok);
  }
}

TEST(ReadyLineScanner, GivesTheSameResultHoweverTheBytesArrive) {
  for (const auto& c : line_cases()) {
    SCOPED_TRACE(c.name);
    const std::string_view stream = c.stream;

    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < stream.size(); ++i) bytes.push_back(stream.substr(i, 1));
    const Outcome byte_at_a_time = scan(bytes);
    EXPECT_EQ(byte_at_a_time.payloads, c.payloads) << "byte at a time";
    EXPECT_EQ(byte_at_a_time.ok, c.ok) << "byte at a time";

    // Both ends are included, so the first or the last piece is empty once and must change
    // nothing. The splits between fall inside the marker, between CR and LF and within characters.
    for (std::size_t at = 0; at <= stream.size(); ++at) {
      const Outcome split = scan({stream.substr(0, at), stream.substr(at)});
      EXPECT_EQ(split.payloads, c.payloads) << "split at " << at;
      EXPECT_EQ(split.ok, c.ok) << "split at " << at;
    }
  }
}

TEST(ReadyLineScanner, InvalidLineAmongManyInOnePieceStopsAfterTheReadyLinesBeforeIt) {
  // A piece is first checked whole; when that fails, the lines before the
  // invalid one still count, and a line begun in an earlier piece still ends
  // where it should.
  std::string before;
  for (int i = 0; i < 200; ++i) before += "2024-05-01 INFO engine: line " + std::to_string(i) + "\n";
  // C3 needs a continuation byte and "(" is none, so that line is invalid. The "a" before it must
  // be passed on, the "b" after it must not.
  const std::string stream = "carried over " + before + "QUELMAR_READY a\n" + before + "bad \xC3(\nQUELMAR_READY b\n";
  // "carried over " is 13 bytes long: the cuts fall inside it, right behind it, and among the log
  // lines before the ready line.
  for (std::size_t first : {std::size_t{5}, std::size_t{13}, std::size_t{4000}}) {
    SCOPED_TRACE(first);
    const Outcome outcome = scan({std::string_view(stream).substr(0, first), std::string_view(stream).substr(first)});
    EXPECT_EQ(outcome.payloads, std::vector<std::string>{"a"});
    EXPECT_FALSE(outcome.ok);
  }
}

TEST(ReadyLineScanner, StaysStoppedAfterAnInvalidLine) {
  std::vector<std::string> payloads;
  ReadyLineScanner scanner([&](std::string payload) { payloads.push_back(std::move(payload)); });
  EXPECT_FALSE(scanner.feed("\xFF\n"));
  // This line is valid by itself, yet it is neither passed on nor accepted, because the line
  // before it was invalid.
  EXPECT_FALSE(scanner.feed("QUELMAR_READY a\n"));
  EXPECT_FALSE(scanner.finish());
  EXPECT_TRUE(payloads.empty());
}

TEST(ReadyLineScanner, FinishWithoutPendingBytesDoesNothing) {
  std::vector<std::string> payloads;
  ReadyLineScanner scanner([&](std::string payload) { payloads.push_back(std::move(payload)); });
  EXPECT_TRUE(scanner.feed("QUELMAR_READY a\n"));
  EXPECT_TRUE(scanner.feed(""));
  EXPECT_TRUE(scanner.finish());
  // A second finish has nothing left to deliver and must not pass "a" on again.
  EXPECT_TRUE(scanner.finish());
  EXPECT_EQ(payloads, std::vector<std::string>{"a"});
}

// Feeds at least `total` bytes of one line that does not end, in pieces that
// split its multi-byte sequences at ever different points.
void feed_endless_line(ReadyLineScanner& scanner, std::size_t total, bool& all_ok) {
  const std::string unit = "engine log \xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80 ";
  // The unit is 21 bytes and 4093 leaves a remainder of 19, so the offsets run 0, 19, 17 and on
  // through all 21 positions.
  constexpr std::size_t kPiece = 4093;  // not a multiple of the unit's length
  // Filled to at least one unit more than a piece, so a full piece can be cut from any offset and
  // the loop needs no new text.
  std::string text;
  while (text.size() < kPiece + unit.size()) text += unit;
  std::size_t offset = 0;  // where in the unit the stream goes on
  for (std::size_t fed = 0; fed < total; fed += kPiece) {
    // feed stands before the && so that it is called even when an earlier piece has failed.
    all_ok = scanner.feed(std::string_view(text).substr(offset, kPiece)) && all_ok;
    offset = (offset + kPiece) % unit.size();
  }
}

TEST(ReadyLineScanner, HugeOrdinaryLineIsDroppedInConstantMemory) {
#ifdef QUELMAR_SANITIZED_BUILD
  GTEST_SKIP() << "100 MiB through a sanitized scanner: the plain build runs the floods";
#endif
  std::vector<std::string> payloads;
  ReadyLineScanner scanner([&](std::string payload) { payloads.push_back(std::move(payload)); });
  bool all_ok = true;
  const std::size_t before = test::bytes_allocated_so_far();
  feed_endless_line(scanner, std::size_t{100} << 20, all_ok);
  // The LF ends the huge line, and the ready line behind it must still be recognised.
  all_ok = scanner.feed("\nQUELMAR_READY {\"url\":\"http://127.0.0.1:9000/\"}\n") && all_ok;
  const std::size_t allocated = test::bytes_allocated_so_far() - before;

  EXPECT_TRUE(all_ok);
  EXPECT_EQ(payloads, std::vector<std::string>{"{\"url\":\"http://127.0.0.1:9000/\"}"});
  // The probe counts the whole program, so the 64 KiB must also cover the text built by
  // feed_endless_line and the payload kept here.
  EXPECT_LT(allocated, std::size_t{64} << 10) << "100 MiB of a line that is no ready line was kept";
}

TEST(ReadyLineScanner, UsualReadyLineTakesNoAllocation) {
  // The reading thread's first allocation may cost a malloc arena; it must
  // come before the ready line, not on the way to the watcher.
  std::string got;
  ReadyLineScanner scanner([&](std::string payload) { got = std::move(payload); });
  // Too long for the usual short-string storage, so holding it takes heap memory that the scanner
  // must already have.
  const std::string payload = "{\"url\":\"http://127.0.0.1:8788/\",\"version\":\"0.2.2\"}";
  const std::string line = "QUELMAR_READY " + payload + "\r\n";
  // The scanner, the payload and the line are built before this reading, and the callback moves
  // the string, so what is measured is feed alone. Its result is kept in a variable and checked
  // after the second reading.
  const std::size_t before = test::bytes_allocated_so_far();
  const bool fed = scanner.feed(line);
  EXPECT_EQ(test::bytes_allocated_so_far() - before, 0u);
  EXPECT_TRUE(fed);
  EXPECT_EQ(got, payload);
}

TEST(ReadyLineScanner, HugeReadyLineIsBoundedAndPassedOnEmpty) {
#ifdef QUELMAR_SANITIZED_BUILD
  GTEST_SKIP() << "100 MiB through a sanitized scanner: the plain build runs the floods";
#endif
  std::vector<std::string> payloads;
  ReadyLineScanner scanner([&](std::string payload) { payloads.push_back(std::move(payload)); });
  // With the marker fed first, the endless text that follows is all payload.
  bool all_ok = scanner.feed(kReadyMarker);
  const std::size_t before = test::bytes_allocated_so_far();
  feed_endless_line(scanner, std::size_t{100} << 20, all_ok);
  all_ok = scanner.feed("\r\nQUELMAR_READY next\n") && all_ok;
  const std::size_t allocated = test::bytes_allocated_so_far() - before;

  EXPECT_TRUE(all_ok);
  // The oversized line still reaches the callback, as an empty payload, and the line after it is
  // read as usual.
  EXPECT_EQ(payloads, (std::vector<std::string>{"", "next"}));
  // The probe adds up each allocation and takes nothing off for freed ones, so a buffer that grows
  // in steps costs more than its final size; the factor leaves room for that.
  EXPECT_LT(allocated, 8 * kMaxReadyPayload) << "a ready payload grew without bound";
}

TEST(ReadyLineScanner, PayloadLimitIsExact) {
  struct LimitCase {
    std::size_t length;
    std::string_view terminator;
    bool kept;
  };
  // A CR before LF does not count towards the limit, so a full payload with CR LF is kept. At the
  // end of the stream the CR is payload: one byte under the limit plus CR just fits, a full
  // payload plus CR is too long.
  const std::vector<LimitCase> cases = {
      {kMaxReadyPayload, "\n", true},      {kMaxReadyPayload, "\r\n", true},
      {kMaxReadyPayload, "", true},        {kMaxReadyPayload + 1, "\n", false},
      {kMaxReadyPayload + 1, "\r\n", false}, {kMaxReadyPayload + 1, "", false},
      {kMaxReadyPayload - 1, "\r", true},  // without LF the CR belongs to the payload
      {kMaxReadyPayload, "\r", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, terminator " << testing::PrintToString(std::string(c.terminator)));
    const std::string payload(c.length, 'p');
    // A payload over the limit is expected as an empty string, not as a shortened one.
    std::string expected = c.kept ? payload + (c.terminator == "\r" ? "\r" : "") : "";
    const std::string stream = std::string(kReadyMarker) + payload + std::string(c.terminator);
    // The whole stream at once, then pieces of kReadChunk's size, then smaller ones, so the limit
    // must also hold for a payload gathered over several feeds.
    for (std::size_t chunk : {stream.size(), std::size_t{8192}, std::size_t{1000}}) {
      std::vector<std::string_view> pieces;
      for (std::size_t at = 0; at < stream.size(); at += chunk) {
        pieces.push_back(std::string_view(stream).substr(at, chunk));
      }
      const Outcome outcome = scan(pieces);
      EXPECT_TRUE(outcome.ok);
      ASSERT_EQ(outcome.payloads.size(), 1u) << "chunk " << chunk;
      // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole payload.
      EXPECT_TRUE(outcome.payloads[0] == expected) << "chunk " << chunk << ": got " << outcome.payloads[0].size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace quelmar
