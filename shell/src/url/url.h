#pragma once
// Absolute URLs parsed by the WHATWG URL Standard's basic URL parser (no
// base URL, no state override), serialised as the Standard does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelmar {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as the Standard serialises it
  std::string password;
  std::optional<std::string> host;  // serialised: "127.0.0.1", "[::1]", "example.com"
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // serialised path ("/a/b", or an opaque path)
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"
  std::string href;                     // the whole serialisation
};

// Nothing when `input` is not a valid absolute URL.
std::optional<Url> parse_url(std::string_view input);

// The Standard's domain to ASCII: a domain of ASCII alone is lower-cased,
// any other goes through UTS #46 ToASCII (non-transitional; with be_strict,
// UseSTD3ASCIIRules and VerifyDnsLength too). Nothing when it is invalid.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace quelmar
