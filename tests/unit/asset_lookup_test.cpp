/*
 * Runs lookup_asset over small hand-built asset lists and compares the path of what it finds, then
 * checks percent_decode by itself. The helper answer turns a null result into "(none)", so hits
 * and misses compare as plain strings. The lists pin the order in which candidates are tried, the
 * fallback to "/index.html" and what happens to broken escapes.
 */
#include "config/asset_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::literals;

namespace quelmar {
namespace {

Asset asset(std::string_view path) { return Asset{path, "text/html", {}}; }

// The path of the answer, or "(none)".
std::string answer(std::span<const Asset> assets, std::string_view request) {
  const Asset* found = lookup_asset(assets, request);
  return found ? std::string(found->path) : "(none)";
}

TEST(AssetLookup, EveryRequestIsAnsweredWithTheLoaderPage) {
  const std::vector<Asset> assets = {asset("/index.html")};
  for (std::string_view request : {"/index.html", "index.html", "/", "", "//", "/setup", "setup", "/chat/",
                                   "/a/b/", "/favicon.ico", "/%69ndex.html", "/%2F", "/%"}) {
    EXPECT_EQ(answer(assets, request), "/index.html") << request;
  }
}

TEST(AssetLookup, TriesTheCandidatesInOrder) {
  // "/x" stands beside "/x.html" and "/y.html" beside "/y/index.html", so a wrong order of
  // candidates gives a different answer. "/docs" has neither an exact match nor a ".html" one and
  // ends at "/docs/index.html".
  const std::vector<Asset> assets = {
      asset("/index.html"), asset("/setup.html"), asset("/docs/index.html"), asset("/app.js"),
      asset("/a b"),        asset("/x"),          asset("/x.html"),          asset("/y.html"),
      asset("/y/index.html"),
  };
  struct Case {
    std::string_view request;
    std::string_view found;
  };
  const std::vector<Case> cases = {
      {"/app.js", "/app.js"},
      {"/setup", "/setup.html"},
      {"/setup/", "/setup.html"},
      {"/setup.html", "/setup.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b", "/a b"},
      {"/x", "/x"},            // the path itself before ".html"
      {"/y", "/y.html"},       // ".html" before "/index.html"
      {"/missing", "/index.html"},
      {"/docs//", "/index.html"},  // only one trailing "/" is dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(assets, c.request), c.found) << c.request;
  }
}

TEST(AssetLookup, WithoutIndexUnknownPathsGetNothing) {
  // With no "/index.html" in the list the last fallback is gone, while "/setup" still finds its
  // ".html" file.
  const std::vector<Asset> assets = {asset("/setup.html"), asset("/app.js")};
  EXPECT_EQ(answer(assets, "/nothing"), "(none)");
  EXPECT_EQ(answer(assets, "/"), "(none)");
  EXPECT_EQ(answer(assets, ""), "(none)");
  EXPECT_EQ(answer(assets, "/setup"), "/setup.html");
  EXPECT_EQ(answer(assets, "/app.js"), "/app.js");
  EXPECT_EQ(answer({}, "/"), "(none)");
}

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
  struct Case {
    std::string_view text;
    std::string decoded;
  };
  // In "%%41" the first "%" has no two hex digits after it and stays, then "%41" gives "A". In
  // "%2541" the "%25" gives "%" and the "41" after it is copied.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"%41", "A"},
      {"%4a%4A", "JJ"},
      {"%C3%A9", "\xC3\xA9"},
      {"a%00b", "a\0b"s},
      {"%", "%"},
      {"%4", "%4"},
      {"a%4", "a%4"},
      {"%zz", "%zz"},
      {"%4g", "%4g"},
      {"%%41", "%A"},
      {"%2541", "%41"},  // one pass only
      {"100%", "100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
  }
}

}  // namespace
}  // namespace quelmar
