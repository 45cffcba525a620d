// The URL parser on any bytes: no crash, and the serialisation is a fixed
// point (parsing the href again gives the same href and parts).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& href) {
  std::fprintf(stderr, "url: %s: %s\n", what, href.c_str());
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = quelmar::parse_url(input);
  if (!url) return 0;
  const auto again = quelmar::parse_url(url->href);
  if (!again) fail("the href does not parse", url->href);
  if (again->href != url->href) fail("the href changes when parsed again", url->href);
  if (again->scheme != url->scheme || again->host != url->host || again->port != url->port ||
      again->path != url->path || again->query != url->query || again->fragment != url->fragment ||
      again->username != url->username || again->password != url->password) {
    fail("the parts change when parsed again", url->href);
  }
  return 0;
}
