// Unit tests of parse_url and domain_to_ascii: the fields of Url, what the
// shell relies on, and inputs that must neither throw nor crash.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "url/url.h"

namespace quelmar {
namespace {

TEST(ParseUrl, EngineAddressFields) {
  const auto url = parse_url("http://127.0.0.1:8788/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->username, "");
  EXPECT_EQ(url->password, "");
  EXPECT_EQ(url->host, "127.0.0.1");
  EXPECT_EQ(url->port, 8788);
  EXPECT_EQ(url->path, "/");
  EXPECT_EQ(url->query, std::nullopt);
  EXPECT_EQ(url->fragment, std::nullopt);
  EXPECT_EQ(url->href, "http://127.0.0.1:8788/");
}

TEST(ParseUrl, DefaultPortIsAbsent) {
  EXPECT_EQ(parse_url("http://127.0.0.1:80/")->port, std::nullopt);
  EXPECT_EQ(parse_url("https://example.com:443")->port, std::nullopt);
  EXPECT_EQ(parse_url("ws://example.com:80")->port, std::nullopt);
  EXPECT_EQ(parse_url("wss://example.com:443")->port, std::nullopt);
  EXPECT_EQ(parse_url("ftp://example.com:21")->port, std::nullopt);
  EXPECT_EQ(parse_url("https://example.com:80")->port, 80);
  EXPECT_EQ(parse_url("sc://example.com:80")->port, 80);
  EXPECT_EQ(parse_url("http://example.com:0")->port, 0);
  EXPECT_EQ(parse_url("http://example.com:00080")->port, std::nullopt);
  EXPECT_EQ(parse_url("http://example.com")->port, std::nullopt);
  EXPECT_EQ(parse_url("http://example.com:")->port, std::nullopt);
  EXPECT_FALSE(parse_url("http://example.com:65536"));
  EXPECT_FALSE(parse_url("http://example.com:1a"));
}

TEST(ParseUrl, AllComponents) {
  const auto url = parse_url("HTTPS://us%20er:p@ss@EXAMPLE.com:8443/a/./b/../c?q=1 2#frag ment");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%20er");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/c");
  EXPECT_EQ(url->query, "q=1%202");
  EXPECT_EQ(url->fragment, "frag%20ment");
  EXPECT_EQ(url->href, "https://us%20er:p%40ss@example.com:8443/a/c?q=1%202#frag%20ment");
}

TEST(ParseUrl, EmptyQueryAndFragmentAreKept) {
  const auto url = parse_url("http://h/?#");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->query, "");
  EXPECT_EQ(url->fragment, "");
  EXPECT_EQ(url->href, "http://h/?#");
}

TEST(ParseUrl, HostForms) {
  EXPECT_EQ(parse_url("http://[0:0::1]/")->host, "[::1]");
  EXPECT_EQ(parse_url("http://0x7f.1/")->host, "127.0.0.1");
  EXPECT_EQ(parse_url("http://%45xample.COM/")->host, "example.com");
  EXPECT_EQ(parse_url("sc://%45x/")->host, "%45x");
  EXPECT_EQ(parse_url("file:///x")->host, "");
  EXPECT_EQ(parse_url("file://localhost/x")->host, "");
  EXPECT_EQ(parse_url("sc:opaque")->host, std::nullopt);
  EXPECT_EQ(parse_url("sc:opaque")->path, "opaque");
  EXPECT_EQ(parse_url("web+demo:/.//not-a-host/")->path, "//not-a-host/");
  EXPECT_EQ(parse_url("web+demo:/.//not-a-host/")->href, "web+demo:/.//not-a-host/");
}

TEST(ParseUrl, Failures) {
  for (const char* input : {"", "  ", "foo", "/path", "//host/", "1http://x/", "http://", "http://[::1/",
                            "http://a b/", "http://a%25b/", "http://1.2.3.4.5/", "http://foo.09/", "http://@/",
                            "sc://a b/", "file://a%00/"})
    EXPECT_FALSE(parse_url(input)) << input;
}

TEST(ParseUrl, IllFormedUtf8BecomesReplacementCharacters) {
  const auto url = parse_url(std::string("http://h/\xff\xc3(") + "\xed\xa0\x80");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path, "/%EF%BF%BD%EF%BF%BD(%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(parse_url("http://\xff/"));
}

TEST(ParseUrl, NulBytesAreCodePoints) {
  const std::string input("http://h/a\0b", 12);
  const auto url = parse_url(input);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path, "/a%00b");
}

TEST(ParseUrl, RandomBytesNeitherThrowNorCrash) {
  std::mt19937 rng(12345);
  static constexpr char kAlphabet[] = "htpsfile:/\\?#@[]%.0123456789xXabcABC: \t\n\xc3\xa9\xe2\x98\x95\xff";
  const std::string alphabet = std::string(kAlphabet, sizeof kAlphabet - 1) + std::string(1, '\0');
  for (int i = 0; i < 20000; ++i) {
    std::string input = i % 2 ? "http://" : "";
    const int length = static_cast<int>(rng() % 24);
    for (int k = 0; k < length; ++k) input.push_back(alphabet[rng() % alphabet.size()]);
    EXPECT_NO_THROW((void)parse_url(input)) << input;
  }
  EXPECT_NO_THROW((void)parse_url(std::string(100000, '/')));
  EXPECT_NO_THROW((void)parse_url("http://" + std::string(100000, 'a') + "/"));
  EXPECT_NO_THROW((void)parse_url("http://[" + std::string(100000, ':') + "]/"));
  EXPECT_NO_THROW((void)parse_url("http://" + std::string(5000, '9') + "/"));
}

TEST(DomainToAscii, AsciiFastPath) {
  EXPECT_EQ(domain_to_ascii("ExAmPlE.CoM", false), "example.com");
  EXPECT_EQ(domain_to_ascii("a_b.example", false), "a_b.example");
  EXPECT_EQ(domain_to_ascii(std::string(300, 'a'), false), std::string(300, 'a'));
  EXPECT_FALSE(domain_to_ascii("a%b", false));
  EXPECT_FALSE(domain_to_ascii("a b", false));
}

TEST(DomainToAscii, Unicode) {
  EXPECT_EQ(domain_to_ascii("\xc3\xa9xample.com", false), "xn--xample-9ua.com");
  EXPECT_EQ(domain_to_ascii("fa\xc3\x9f.de", false), "xn--fa-hia.de");  // non-transitional
  EXPECT_EQ(domain_to_ascii("\xef\xbc\xa1\xef\xbc\xa2.com", false), "ab.com");
  EXPECT_EQ(domain_to_ascii("a\xe3\x80\x82" "b", false), "a.b");
  EXPECT_EQ(domain_to_ascii("XN--ZCA.com", false), "xn--zca.com");
  EXPECT_EQ(domain_to_ascii("ab--\xc3\xa9.com", false), "xn--ab---epa.com");  // CheckHyphens=false
  EXPECT_EQ(domain_to_ascii("\xc3\xa9-.com", false), "xn----9fa.com");
  EXPECT_EQ(domain_to_ascii("\xc3\xa9_x.com", false), "xn--_x-9ia.com");
  // An A-label this parser writes is accepted back, relaxed rules and all.
  EXPECT_EQ(domain_to_ascii("xn--_x-9ia.com", false), "xn--_x-9ia.com");
  EXPECT_EQ(domain_to_ascii("xn--ab---epa.com", false), "xn--ab---epa.com");
  EXPECT_FALSE(domain_to_ascii("xn--a", false));  // not valid Punycode
  EXPECT_FALSE(domain_to_ascii("xn--abc-", false));  // Punycode of nothing beyond ASCII
  EXPECT_FALSE(parse_url("http://xn--a/"));
  EXPECT_FALSE(domain_to_ascii("\xc2\xad", false));  // maps to nothing: empty
  EXPECT_FALSE(domain_to_ascii("\xef\xbc\x85.com", false));  // fullwidth % maps to a forbidden %
  EXPECT_FALSE(domain_to_ascii("\xff", false));
}

TEST(DomainToAscii, Strict) {
  EXPECT_EQ(domain_to_ascii("Example.com", true), "example.com");
  EXPECT_EQ(domain_to_ascii("example.com.", true), "example.com.");
  EXPECT_FALSE(domain_to_ascii("a_b.com", true));
  EXPECT_FALSE(domain_to_ascii(std::string(64, 'a') + ".com", true));
  EXPECT_FALSE(domain_to_ascii("a..com", true));
  EXPECT_EQ(domain_to_ascii("\xc3\xa9xample.com", true), "xn--xample-9ua.com");
}

}  // namespace
}  // namespace quelmar
