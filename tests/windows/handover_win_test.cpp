// The hand-over as the two processes see it: a second start's command line,
// split by the system and converted to UTF-8, survives the payload codec.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>

#include "common/utf16_win.h"
#include "toolkit/handover.h"

namespace quelmar {
namespace {

std::vector<std::string> split_command_line(const std::wstring& command_line) {
  int count = 0;
  std::unique_ptr<wchar_t*, decltype(&LocalFree)> argv(CommandLineToArgvW(command_line.c_str(), &count),
                                                       &LocalFree);
  std::vector<std::string> args;
  for (int i = 0; argv && i < count; ++i) args.push_back(to_utf8(argv.get()[i]));
  return args;
}

TEST(HandoverWin, CommandLineArgumentsRoundTrip) {
  struct Case {
    std::wstring command_line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {L"\"C:\\Program Files\\Quelmar\\quelmar.exe\"", {"C:\\Program Files\\Quelmar\\quelmar.exe"}},
      {L"quelmar.exe \"two words\" a|b \"|\"", {"quelmar.exe", "two words", "a|b", "|"}},
      {L"quelmar.exe \x00e9t\x00e9 \x65e5\x672c \xd83d\xde00", {"quelmar.exe", "\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80"}},
      {L"quelmar.exe \"\"", {"quelmar.exe", ""}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args = split_command_line(c.command_line);
    ASSERT_EQ(args, c.args);
    const Handover sent{.working_folder = "C:\\Users\\\xc3\x85sa\\with space", .args = args};
    const auto received = decode_handover(kHandoverKind, encode_handover(sent));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->working_folder, sent.working_folder);
    EXPECT_EQ(received->args, sent.args);
  }
}

TEST(HandoverWin, UnpairedSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(to_utf8(std::wstring(L"a\xd800z")), "a\xef\xbf\xbdz");
  EXPECT_EQ(to_utf16("a\xffz"), L"a\xfffdz");
}

}  // namespace
}  // namespace quelmar
