// Whatever name a page suggests, the saved name is a single, non-empty,
// valid UTF-8 file name of at most 200 bytes that no system reads as a
// path, a hidden or parent folder or a device; numbering it keeps that.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "pages/page_rules.h"

namespace {

// Windows' reading: the part before the first dot, trailing spaces ignored,
// any case.
bool device(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* whole : {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"}) {
    if (stem == whole) return true;
  }
  if (stem.size() < 4 || (stem.compare(0, 3, "com") != 0 && stem.compare(0, 3, "lpt") != 0)) return false;
  const std::string number = stem.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

void check(const std::string& name, std::string_view suggested, std::size_t limit) {
  const bool sound = !name.empty() && name.size() <= limit && quelmar::is_valid_utf8(name) &&
                     name.find_first_of("/\\<>:\"|?*") == std::string::npos && name.front() != '.' &&
                     name.front() != ' ' && name.back() != '.' && name.back() != ' ' &&
                     name.find('\0') == std::string::npos && !device(name);
  if (!sound) {
    std::fprintf(stderr, "unsafe download name %s from %.*s\n", name.c_str(), static_cast<int>(suggested.size()),
                 suggested.data());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view suggested(reinterpret_cast<const char*>(data), size);
  const std::string name = quelmar::pages::safe_download_name(suggested);
  check(name, suggested, 200);
  // The first free number after a few taken ones.
  int taken_left = 3;
  const auto numbered = quelmar::pages::unique_download_name(name, [&](const std::string&) { return taken_left-- > 0; });
  if (!numbered) std::abort();
  check(*numbered, suggested, 200 + std::string_view(" (3)").size());
  return 0;
}
