/*
 * Checks how the text after the ready marker becomes two addresses. announced_address reads the
 * payload as JSON and gives its url or the fallback; base_address then reduces that result to a
 * loopback address with a port. A table runs both in this order, and a last test feeds a bare
 * marker line through ReadyLineScanner first, so the three are seen working together.
 */
#include "ready/payload.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ready/line_scanner.h"

namespace quelmar {
namespace {

const std::string kFallback(kFallbackAddress);

struct PayloadCase {
  std::string payload;
  std::string announced;
  // nullopt where the announced text is no absolute URL, so there is no port to take from it.
  std::optional<std::string> base;
};

TEST(ReadyPayload, GivesTheAnnouncedAndBaseAddresses) {
  const std::vector<PayloadCase> cases = {
      {R"({"url":"http://127.0.0.1:8788/"})", "http://127.0.0.1:8788/", "http://127.0.0.1:8788/"},
      {R"({"url":"http://127.0.0.1:9000/chat?x=1#y"})", "http://127.0.0.1:9000/chat?x=1#y",
       "http://127.0.0.1:9000/"},
      {R"({"url":"http://[::1]:9000/app"})", "http://[::1]:9000/app", "http://127.0.0.1:9000/"},
      {R"({"url":"http://user:pw@localhost:9005/x"})", "http://user:pw@localhost:9005/x",
       "http://127.0.0.1:9005/"},
      // The scheme's default port counts as no port.
      {R"({"url":"http://127.0.0.1/"})", "http://127.0.0.1/", "http://127.0.0.1:8788/"},
      {R"({"url":"http://127.0.0.1:80/"})", "http://127.0.0.1:80/", "http://127.0.0.1:8788/"},
      {R"({"url":"https://x:443/"})", "https://x:443/", "http://127.0.0.1:8788/"},
      {R"({"url":"https://x:8443/"})", "https://x:8443/", "http://127.0.0.1:8443/"},
      {R"({"url":"http://127.0.0.1:65535/"})", "http://127.0.0.1:65535/", "http://127.0.0.1:65535/"},
      // A string that is no absolute URL is still the announced address.
      {R"({"url":"word"})", "word", std::nullopt},
      {R"({"url":""})", "", std::nullopt},
      {R"({"url":"/relative/path"})", "/relative/path", std::nullopt},
      // JSON details.
      {R"({"name":"engine","url":"http://127.0.0.1:9001/","extra":[1,{"url":2}]})",
       "http://127.0.0.1:9001/", "http://127.0.0.1:9001/"},
      {" \t\r\n{ \"url\" : \"http://127.0.0.1:9002/\" } \n", "http://127.0.0.1:9002/",
       "http://127.0.0.1:9002/"},
      {R"({"url":"http:\/\/127.0.0.1:9004\/"})", "http://127.0.0.1:9004/", "http://127.0.0.1:9004/"},
      // Anything else: the fallback address.
      {"", kFallback, kFallback},
      {"   ", kFallback, kFallback},
      {"http://127.0.0.1:9000/", kFallback, kFallback},
      {"5", kFallback, kFallback},
      {"null", kFallback, kFallback},
      {R"(["http://127.0.0.1:9000/"])", kFallback, kFallback},
      {R"("http://127.0.0.1:9000/")", kFallback, kFallback},
      {"{}", kFallback, kFallback},
      {R"({"url":5})", kFallback, kFallback},
      {R"({"url":null})", kFallback, kFallback},
      {R"({"url":["http://127.0.0.1:9000/"]})", kFallback, kFallback},
      {R"({"URL":"http://127.0.0.1:9000/"})", kFallback, kFallback},
      {R"({"data":{"url":"http://127.0.0.1:9000/"}})", kFallback, kFallback},
      {R"({"url":"http://127.0.0.1:9000/")", kFallback, kFallback},
      {R"({"url":"http://127.0.0.1:9000/"} trailing)", kFallback, kFallback},
      {R"({"url":"http://127.0.0.1:9000/",})", kFallback, kFallback},
      {"{\"url\":\"http://127.0.0.1:9000/\"} // note", kFallback, kFallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // The result feeds base_address below, so a wrong announced address can fail both checks of a
    // row.
    const std::string announced = announced_address(c.payload);
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(base_address(announced), c.base);
  }
}

TEST(ReadyPayload, MarkerAloneLeadsToTheFallbackAddress) {
  std::vector<std::string> payloads;
  // The callback holds a reference to payloads, which is declared first and so outlives the
  // scanner.
  ReadyLineScanner scanner([&](std::string payload) { payloads.push_back(std::move(payload)); });
  ASSERT_TRUE(scanner.feed("QUELMAR_READY \r\n"));
  // Has to be an ASSERT: after a failed EXPECT the test would go on and index an empty vector.
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(announced_address(payloads[0]), kFallback);
  EXPECT_EQ(base_address(announced_address(payloads[0])), kFallback);
}

}  // namespace
}  // namespace quelmar
