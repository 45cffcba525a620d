// The built-in configuration as the build generated it, and the loader page
// it carries.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "config/asset_lookup.h"
#include "config/config.h"

namespace quelmar {
namespace {

// The length is passed with the pointer, so a zero byte inside an asset would not cut the text
// short and comparisons cover all its bytes.
std::string asset_text(const Asset& asset) {
  return std::string(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size());
}

TEST(BuiltinConfig, IdentityIsFixedAtBuildTime) {
  const Identity& identity = builtin_config().identity;
  EXPECT_EQ(identity.display_name, "Quelmar");
  EXPECT_EQ(identity.version.text, "0.2.2");
  // The parentheses keep the commas inside the braces from splitting the macro's arguments. Both
  // sides must deduce the same array type, so the three version parts have to be plain ints.
  EXPECT_EQ((std::array{identity.version.major, identity.version.minor, identity.version.patch}),
            (std::array{0, 2, 2}));
  EXPECT_EQ(identity.identifier, "com.quelmar.desktop");
  EXPECT_EQ(identity.description, "Quelmar desktop app");
  EXPECT_EQ(identity.package_name, "quelmar");
  EXPECT_EQ(identity.authors, "");
}

TEST(BuiltinConfig, PagesMayDoNothing) {
  const SecuritySettings& security = builtin_config().security;
  EXPECT_TRUE(security.content_security_policy.empty());
  EXPECT_TRUE(security.dev_content_security_policy.empty());
  EXPECT_TRUE(security.capabilities.empty());
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_FALSE(security.asset_protocol);
}

TEST(BuiltinConfig, TheAssetTableHoldsTheLoaderPageByteForByte) {
  const auto assets = builtin_config().assets;
  // ASSERT rather than EXPECT: with an empty table, assets[0] below would read out of range.
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].path, "/index.html");
  EXPECT_EQ(assets[0].mime_type, "text/html");
  // The folder macro is joined to the file name as adjacent literals, so the build must define it
  // as a quoted string. Binary mode keeps line ends as they are on disk.
  std::ifstream source(QUELMAR_UI_DIR "/index.html", std::ios::binary);
  const std::string on_disk((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  EXPECT_EQ(asset_text(assets[0]), on_disk);
}

TEST(BuiltinConfig, EveryAddressOfTheShellsOwnPagesAnswersTheLoaderPage) {
  // "%69" is the letter i, so "/%69ndex.html" names the page only after percent-decoding. Paths
  // such as "/setup" and "/favicon.ico" have no entry in the one-asset table, so they must fall
  // back to the loader page.
  for (const char* path : {"/", "", "/index.html", "/setup", "/setup/", "/a/b/c/", "/favicon.ico",
                           "/%69ndex.html", "/chat?x=1"}) {
    const Asset* asset = lookup_asset(builtin_config().assets, path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->path, "/index.html") << path;
  }
}

TEST(BuiltinConfig, TheWindowIconIsAPng) {
  const auto icon = builtin_config().window_icon_png;
  // A PNG signature is eight bytes long, so the icon must hold more than that. The check also
  // guards the read of bytes 1 to 3 below.
  ASSERT_GT(icon.size(), 8u);
  // Byte 0 of the signature is 0x89, not text, so the comparison starts one byte in.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.data()) + 1, 3), "PNG");
}

// GoogleTest builds a new fixture for each test, so every test gets its own copy of the page text.
class LoaderPage : public ::testing::Test {
 protected:
  std::string page = asset_text(lookup_asset(builtin_config().assets, "/index.html")[0]);
};

TEST_F(LoaderPage, IsSmallSelfContainedUtf8WithOneNonAsciiCharacter) {
  // This counts bytes, not characters: the ellipsis takes three, so 672 bytes are 670 characters.
  // An edit to the page that changes its length must change this number too.
  EXPECT_EQ(page.size(), 672u);
  std::size_t non_ascii = 0;
  // With a signed plain char, bytes from 0x80 up would be negative and the comparison would miss
  // them; hence unsigned char.
  for (unsigned char c : page) non_ascii += c >= 0x80;
  EXPECT_EQ(non_ascii, 3u) << "only the ellipsis, U+2026, three bytes in UTF-8";
  EXPECT_NE(page.find("Starting Quelmar\xE2\x80\xA6</div>"), std::string::npos);
  // These are plain substring searches, so "http" also rules out "https" and "http-equiv",
  // wherever they stand in the page.
  for (const char* absent : {"<script", "<link", "<img", "url(", "@import", "http", "viewport",
                             "Content-Security-Policy"}) {
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  }
}

TEST_F(LoaderPage, HeadHoldsCharsetTitleAndOneStyleInThatOrder) {
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  std::smatch head;
  // In this regex dialect a dot does not match a line end, so [\s\S] is used to span several
  // lines.
  ASSERT_TRUE(std::regex_search(page, head, std::regex("<head>([\\s\\S]*)</head>")));
  const std::string inside = std::regex_replace(head[1].str(), std::regex("<style>[\\s\\S]*</style>"), "<style/>");
  // All white space goes, even inside tags, which is why the expected text reads "<metacharset".
  // Layout may change freely, but not order or content.
  EXPECT_EQ(std::regex_replace(inside, std::regex("\\s"), ""),
            "<metacharset=\"utf-8\"><title>Quelmar</title><style/>");
}

TEST_F(LoaderPage, BodyHoldsRingStatusAndEmptyFailureElement) {
  std::smatch body;
  ASSERT_TRUE(std::regex_search(page, body, std::regex("<body>([\\s\\S]*)</body>")));
  // Nothing is stripped here, so even a line break between the elements would fail the test.
  EXPECT_EQ(body[1].str(), "<div class=\"s\"></div><div>Starting Quelmar\xE2\x80\xA6</div><div id=\"e\"></div>");
}

TEST_F(LoaderPage, StyleHoldsTheFiveRulesWithTheirValues) {
  std::smatch style;
  ASSERT_TRUE(std::regex_search(page, style, std::regex("<style>([\\s\\S]*)</style>")));
  // Only newlines are removed. Indentation or a space after a colon would still count as a
  // difference.
  const std::string css = std::regex_replace(style[1].str(), std::regex("\\n"), "");
  EXPECT_EQ(css,
            "html,body{height:100%;margin:0}"
            "body{display:flex;align-items:center;justify-content:center;flex-direction:column;"
            "background:#03141c;color:#e8f6fb;font:16px system-ui,-apple-system,\"Segoe UI\",sans-serif}"
            ".s{width:34px;height:34px;border:3px solid #0d3a47;border-top-color:#25b6d2;border-radius:50%;"
            "animation:r 1s linear infinite;margin-bottom:16px}"
            "@keyframes r{to{transform:rotate(360deg)}}"
            "#e{color:#ffb4a8;max-width:520px;text-align:center;margin-top:12px;font-size:14px}");
}

}  // namespace
}  // namespace quelmar
