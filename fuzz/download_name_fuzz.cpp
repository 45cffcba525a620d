// Whatever name a page suggests, the saved name is a single, non-empty,
// valid UTF-8 file name of at most 200 bytes that no system reads as a
// path or a hidden or parent folder; numbering it keeps that.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "pages/page_rules.h"

namespace {

void check(const std::string& name, std::string_view suggested, std::size_t limit) {
  const bool sound = !name.empty() && name.size() <= limit && quelmar::is_valid_utf8(name) &&
                     name.find_first_of("/\\<>:\"|?*") == std::string::npos && name.front() != '.' &&
                     name.front() != ' ' && name.back() != '.' && name.back() != ' ' &&
                     name.find('\0') == std::string::npos;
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
