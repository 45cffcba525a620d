/*
 * Checks that locale names become a list of spelling languages, in order of first appearance and
 * without repeats. A table pairs each input list with its exact result.
 */
#include "pages/spelling.h"

#include <gtest/gtest.h>

namespace quelmar::pages {
namespace {

using Names = std::vector<std::string_view>;
using Languages = std::vector<std::string>;

TEST(SpellingLanguages, TheUsersLanguagesEachOnceWithoutCodesetOrModifier) {
  struct Case {
    Names names;
    Languages expected;
  };
  // Codeset and modifier are cut before duplicates are dropped, so en_US.UTF-8 and en_US give one
  // en_US. Malformed names such as en-US or EN are dropped, not repaired.
  for (const Case& c : {
           Case{{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en_US", "en"}},
           Case{{"de_CH.utf8", "de_CH", "de", "fr_FR", "fr", "C"}, {"de_CH", "de", "fr_FR", "fr"}},
           Case{{"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr", "C"}, {"sr_RS", "sr"}},
           Case{{"ca_ES@valencia", "ca@valencia"}, {"ca_ES", "ca"}},
           Case{{"fil_PH", "fil"}, {"fil_PH", "fil"}},
           Case{{"C", "POSIX"}, {}},
           Case{{"C.UTF-8", "C"}, {}},
           Case{{}, {}},
           Case{{"", ".", "_", "e", "english", "EN", "en_us", "en_USA", "en-US", "../../x"}, {}},
       }) {
    EXPECT_EQ(spelling_languages(c.names), c.expected) << ::testing::PrintToString(c.names);
  }
}

}  // namespace
}  // namespace quelmar::pages
