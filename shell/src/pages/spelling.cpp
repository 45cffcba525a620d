/*
 * Cuts each locale name at its codeset or modifier, checks its shape and keeps it unless it is
 * already listed, so the caller's order survives. Only the shape is checked, against no list of
 * real codes: "xx_YY" passes.
 */
#include "pages/spelling.h"

#include <algorithm>

namespace quelmar::pages {

namespace {

bool all_of_class(std::string_view text, bool (*in_class)(char)) {
  return std::all_of(text.begin(), text.end(), in_class);
}

bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }

// ISO 639 language ("en", "fil") with an optional ISO 3166 country ("_US").
bool language_code(std::string_view name) {
  const auto underscore = name.find('_');
  // Without an underscore the count is npos, which takes the whole name.
  const std::string_view language = name.substr(0, underscore);
  if (language.size() < 2 || language.size() > 3 || !all_of_class(language, lower)) return false;
  if (underscore == std::string_view::npos) return true;
  const std::string_view country = name.substr(underscore + 1);
  // "en_" fails here: its country is empty.
  return country.size() == 2 && all_of_class(country, upper);
}

}  // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string_view>& locale_names) {
  std::vector<std::string> languages;
  for (std::string_view name : locale_names) {
    name = name.substr(0, name.find_first_of(".@"));
    if (!language_code(name)) continue;
    if (std::find(languages.begin(), languages.end(), name) == languages.end()) languages.emplace_back(name);
  }
  return languages;
}

}  // namespace quelmar::pages
