// From any ready payload to the addresses the shell uses: no crash, the
// announced address is valid UTF-8, and the base address is always a
// loopback http address that parses back to the announced port.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ready/payload.h"
#include "common/utf8.h"
#include "url/url.h"

namespace {
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "payload: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const std::string announced = quelmar::announced_address(payload);
  quelmar::Utf8Validator check;
  if (!check.feed(announced) || !check.complete()) fail("announced address is not valid UTF-8");

  // The payload as an address too: the engine's text reaches base_address only
  // through announced_address, but anything may come out of that.
  for (const std::string_view address : {std::string_view(announced), payload}) {
    const auto base = quelmar::base_address(address);
    const auto url = quelmar::parse_url(address);
    if (base.has_value() != url.has_value()) fail("base address exists exactly for absolute URLs");
    if (!base) continue;
    if (!base->starts_with("http://127.0.0.1:") || !base->ends_with("/")) fail("base address is not loopback http");
    const auto reparsed = quelmar::parse_url(*base);
    if (!reparsed) fail("base address does not parse");
    const int want = url->port ? *url->port : quelmar::kFallbackPort;
    // Port 80 is http's default, so the parsed base carries none.
    const int got = reparsed->port ? *reparsed->port : 80;
    if (want != got) fail("base address has another port");
  }
  return 0;
}
