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

// Hosts as the current URL Standard gives them (UTS #46 with the Standard's
// flags, and the all-ASCII shortcut); nullptr for a failure.
TEST(ParseUrl, HostsAsTheStandardGivesThem) {
  const std::string sixty_three = "x" + [] {
    std::string digits;
    for (int i = 0; i < 6; ++i) digits += "0123456789";
    return digits + "01";
  }();
  const struct {
    std::string input;
    const char* href;
  } cases[] = {
      {"https://\xe1\xba\x9e.com/", "https://xn--zca.com/"},  // U+1E9E, non-transitional
      {"https://%e2%98%83", "https://xn--n3h/"},
      {"ftp://%e2%98%83", "ftp://xn--n3h/"},
      {"https://\xe2\x99\xa5.net/", "https://xn--g6h.net/"},
      {"https://\xd3\x80.com/", "https://xn--s5a.com/"},       // U+04C0
      {"https://\xe3\x9b\xbc.com/", "https://xn--snl.com/"},   // U+36FC
      {"https://\xe2\x86\x83.com/", "https://xn--r5g.com/"},   // U+2183
      {"https://\xe2\x89\xae/", "https://xn--gdh/"},           // U+226E
      {"https://<\xc2\xad\xcc\xb8/", "https://xn--gdh/"},      // "<" U+00AD U+0338
      {"https://look\xe1\xa0\x8eout.net/", "https://lookout.net/"},  // U+180E
      {"https://look\xe2\x81\xabout.net/", "https://lookout.net/"},  // U+206B
      {"https://a\xe2\x80\xa0--/", "https://xn--a---kp0a/"},
      {"https://-\xe2\x80\xa0/", "https://xn----xhn/"},
      {"https://xn--a/", "https://xn--a/"},
      {"https://xn--/", "https://xn--/"},
      {"https://xn--ls8h=/", "https://xn--ls8h=/"},
      {"https://xn--1ug.example/", "https://xn--1ug.example/"},
      {"https://xn--zn7c.com/", "https://xn--zn7c.com/"},
      {"https://xn--a-yoc/", "https://xn--a-yoc/"},
      {"https://xn--0.com/", "https://xn--0.com/"},
      {"http://a.b.c.xn--pokxncvks", "http://a.b.c.xn--pokxncvks/"},
      {"http://10.0.0.XN--pokxncvks", "http://10.0.0.xn--pokxncvks/"},
      {"https://xn--a.\xc3\x9f/", nullptr},
      // Mapping, then the checks.
      {"http://\xef\xbc\xa1\xef\xbc\xa2\xe3\x80\x82\xef\xbd\x83om/", "http://ab.com/"},
      {"http://fa\xc3\x9f.de/", "http://xn--fa-hia.de/"},
      {"http://\xc3\xa9_x.com/", "http://xn--_x-9ia.com/"},
      {"http://XN--ZCA.com\xc3\xa9/", "http://xn--zca.xn--com-dma/"},
      {"http://\xc2\xad/", nullptr},           // maps to nothing
      {"http://\xef\xbc\x85.com/", nullptr},   // fullwidth % maps to a forbidden %
      {"http://\xcc\x81x.com/", nullptr},      // begins with a combining mark
      {"http://xn--ab.\xc3\xa9/", nullptr},    // decodes to disallowed U+0080..
      {"http://xn--zca.\xc3\xa9/", "http://xn--zca.xn--9ca/"},
      {"http://xn--abc-.\xc3\xa9/", nullptr},  // decodes to ASCII alone
      {"http://xn--xn--zca-0ra.\xc3\xa9/", nullptr},  // decodes to a label starting "xn--"
      {"http://a\xef\xbf\xbd.com/", nullptr},  // U+FFFD is disallowed
      // CheckBidi: a domain with R, AL or AN holds every label to RFC 5893.
      {"http://\xd7\x90.com/", "http://xn--4db.com/"},
      {"http://\xd7\x90./", "http://xn--4db./"},
      {"http://0a.\xd7\x90/", nullptr},            // an LTR label must start with L
      {"http://\xd7\x90" "a.com/", nullptr},       // L in an RTL label
      {"http://\xd9\xa1\xd9\xa2.com/", nullptr},   // starts with AN
      {"http://\xd7\x90" "1.com/", "http://xn--1-zhc.com/"},
      // CheckJoiners: ZWNJ after a virama, or between joining letters.
      {"http://\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8c.com/", "http://xn--11b6iv14e.com/"},
      {"http://\xd8\xa8\xe2\x80\x8c\xd8\xa8.com/", "http://xn--ngba799q.com/"},
      {"http://a\xe2\x80\x8c" "b.com/", nullptr},
      {"http://a\xe2\x80\x8d" "b.com/", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url) << c.input << " gave " << url->href;
    } else {
      ASSERT_TRUE(url) << c.input;
      EXPECT_EQ(url->href, c.href) << c.input;
    }
  }
  // 63 ASCII characters and a dagger: a 73-octet label, no DNS length check.
  const auto long_label = parse_url("https://" + sixty_three + "\xe2\x80\xa0/");
  ASSERT_TRUE(long_label);
  EXPECT_EQ(long_label->href, "https://xn--" + sixty_three + "-6963b/");
}

TEST(DomainToAscii, AsciiIsOnlyLowerCased) {
  EXPECT_EQ(domain_to_ascii("XN--A.Example", false), "xn--a.example");
  EXPECT_EQ(domain_to_ascii("a..b.", false), "a..b.");
  EXPECT_FALSE(domain_to_ascii("a<b", false));
  EXPECT_FALSE(domain_to_ascii("", false));
}

TEST(DomainToAscii, LongInputsStayCheap) {
  // Thousands of distinct code points in one label, and a long Punycode
  // label: both directions of Punycode must not be quadratic.
  std::string label;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 20000; ++cp) {
    label.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    label.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    label.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  const auto ascii = domain_to_ascii(label, false);
  ASSERT_TRUE(ascii);
  EXPECT_EQ(domain_to_ascii(*ascii + "." + label, false), *ascii + "." + *ascii);
  EXPECT_TRUE(domain_to_ascii(std::string(200000, 'a') + "\xc3\xa9", false));
  std::string marks = "a";
  for (int i = 0; i < 50000; ++i) marks += "\xcc\x81\xcc\x96";  // classes 230 and 220, to be reordered
  EXPECT_TRUE(domain_to_ascii(marks, false));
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
