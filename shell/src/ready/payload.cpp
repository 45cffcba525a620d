#include "ready/payload.h"

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace quelmar {

std::string announced_address(std::string_view payload) {
  // Parsing without exceptions: anything unusable yields a discarded value.
  const nlohmann::json value = nlohmann::json::parse(payload, nullptr, false);
  if (value.is_object()) {
    const auto url = value.find("url");
    if (url != value.end() && url->is_string()) return url->get<std::string>();
  }
  return std::string(kFallbackAddress);
}

std::optional<std::string> base_address(std::string_view announced) {
  const std::optional<Url> url = parse_url(announced);
  if (!url) return std::nullopt;
  return base_address(*url);
}

std::string base_address(const Url& announced) {
  // Only the port is taken over: the engine is always reached on loopback.
  const int port = announced.port ? static_cast<int>(*announced.port) : kFallbackPort;
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

void rehearse_hand_over() {
  const std::string payload = "{\"url\":\"" + std::string(kFallbackAddress) + "\"}";
  (void)base_address(announced_address(payload));
}

}  // namespace quelmar
