/*
 * Compares json_string_literal with literals written out by hand, then lets a JSON parser read its
 * output back. The table fixes which characters are escaped and how; the second test runs every
 * pair of bytes and a few longer texts through expect_reads_back. Invalid UTF-8 cannot come back
 * unchanged, so the parsed text is compared with to_valid_utf8 of the input.
 */
#include "failure/json_literal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/utf8.h"

using namespace std::literals;

namespace quelmar {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct LiteralCase {
  std::string name;
  std::string text;
  std::string literal;
};

TEST(JsonStringLiteral, EscapesOnlyWhatJsonRequires) {
  // The raw strings show the backslashes as they stand in the output. Literals such as "\xFF" "b"
  // are split because a hex escape would otherwise take the "b" as another digit.
  const std::vector<LiteralCase> cases = {
      {"empty", "", R"("")"},
      {"apostrophe stays", "Could not start Quelmar's engine: x", R"("Could not start Quelmar's engine: x")"},
      {"quotation marks", R"(say "hi")", R"("say \"hi\"")"},
      {"reverse solidus", R"(C:\Users\me)", R"("C:\\Users\\me")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"zero byte", "a\0b"s, R"("a\u0000b")"},
      {"other control characters, lower-case hex", "\x01\x0B\x0E\x1B\x1F", R"("\u0001\u000b\u000e\u001b\u001f")"},
      {"U+007F stays", "\x7F", "\"\x7F\""},
      {"solidus and markup stay", "</script><a href='x'>&amp;", R"("</script><a href='x'>&amp;")"},
      {"non-ASCII stays", "Caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", "\"Caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80\""},
      {"U+2028 stays", "a\xE2\x80\xA8" "b", "\"a\xE2\x80\xA8" "b\""},
      {"invalid byte", "a\xFF" "b", "\"a" + kFffd + "b\""},
      {"truncated sequence", "a\xE2\x82", "\"a" + kFffd + "\""},
      {"overlong zero is not a zero", "\xC0\x80", "\"" + kFffd + kFffd + "\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string_literal(c.text), c.literal) << c.name;
  }
}

// What the page reads back must be the text itself (after repair).
void expect_reads_back(const std::string& text) {
  const std::string literal = json_string_literal(text);
  // With false as the last argument a parse error gives a discarded value and no exception, so the
  // check below can report the literal.
  const nlohmann::json parsed = nlohmann::json::parse(literal, nullptr, false);
  ASSERT_TRUE(parsed.is_string()) << testing::PrintToString(text) << " gave " << literal;
  ASSERT_EQ(parsed.get<std::string>(), to_valid_utf8(text)) << testing::PrintToString(text);
}

TEST(JsonStringLiteral, JsonReaderGivesTheTextBack) {
  // The counters are int, since an unsigned char would never reach 256 and the loop would not end.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      expect_reads_back({static_cast<char>(a), static_cast<char>(b)});
    }
  }
  // Sequences longer than the pairs can build: U+10FFFF and U+D7FF at the edges of what is valid,
  // then a surrogate and a value above U+10FFFF, which must be repaired.
  for (const std::string& text :
       {"Quelmar's engine did not start.\nOpen C:\\Users\\me\\AppData\\Local\\Quelmar\\logs"s,
        "\"\\\"\\\\\""s, "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xED\x9F\xBF"s, "\xED\xA0\x80\xF4\x90\x80\x80"s}) {
    expect_reads_back(text);
  }
}

}  // namespace
}  // namespace quelmar
