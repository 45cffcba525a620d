// Page lookup on any request path: no crash; a table with an index page
// always answers; an answer is always an entry of the table; and decoding
// never makes a path longer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "config/asset_lookup.h"

namespace {

constexpr std::uint8_t kBytes[] = {'x'};
constexpr quelmar::Asset kWithIndex[] = {
    {"/index.html", "text/html", kBytes},
    {"/app.js", "text/javascript", kBytes},
    {"/about.html", "text/html", kBytes},
    {"/docs/index.html", "text/html", kBytes},
    {"/a b/%41.css", "text/css", kBytes},
};
constexpr quelmar::Asset kWithoutIndex[] = {
    {"/app.js", "text/javascript", kBytes},
    {"/docs/index.html", "text/html", kBytes},
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "asset lookup: %s\n", what);
  std::abort();
}

bool in(std::span<const quelmar::Asset> table, const quelmar::Asset* found) {
  return found == nullptr || (found >= table.data() && found < table.data() + table.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  if (quelmar::percent_decode(path).size() > path.size()) fail("decoding grew the text");

  const quelmar::Asset* found = quelmar::lookup_asset(kWithIndex, path);
  if (found == nullptr) fail("a table with index.html did not answer");
  if (!in(kWithIndex, found)) fail("answer outside the table");

  const quelmar::Asset* other = quelmar::lookup_asset(kWithoutIndex, path);
  if (!in(kWithoutIndex, other)) fail("answer outside the table");
  if (quelmar::lookup_asset(std::span<const quelmar::Asset>(), path) != nullptr) fail("an empty table answered");
  return 0;
}
