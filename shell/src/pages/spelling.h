#pragma once
// Which languages misspelt words are marked in: the user's, as the system's
// locale names give them, best first. Pure; the toolkit hands the names in
// and its spell checker leaves out the languages it has no dictionary for.
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::pages {

// "en_US.UTF-8", "en_US", "en", "C" → "en_US", "en": the language and
// country of each name, without codeset or modifier ("sr_RS@latin" is
// "sr_RS"), each once, in order; the C and POSIX locales and anything that
// is not a language code are left out.
std::vector<std::string> spelling_languages(const std::vector<std::string_view>& locale_names);

}  // namespace quelmar::pages
