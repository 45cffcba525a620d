/*
 * Turns an announced URL into loopback addresses and one HEAD request, then judges the exchanges
 * made with it. Whether the address is served is retried until a deadline; whether it refuses
 * connections is asked once, and the answer's content is ignored.
 */
#include "ready/engine_reach.h"

#include <algorithm>
#include <thread>

namespace quelmar {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.1 200" is enough to tell.
constexpr std::size_t kStatusPrefix = 12;

}  // namespace

std::optional<ReachTarget> reach_target(const Url& announced) {
  if (!announced.host) return std::nullopt;
  ReachTarget target;
  const std::string_view host = *announced.host;
  if (host == "127.0.0.1") {
    target.addresses = {Loopback::V4};
  } else if (host == "[::1]") {
    target.addresses = {Loopback::V6};
  } else if (host == "localhost") {
    target.addresses = {Loopback::V4, Loopback::V6};
  } else {
    return std::nullopt;
  }
  if (announced.scheme == "http") {
    target.port = announced.port.value_or(80);
  } else if (announced.scheme == "https") {
    target.port = announced.port.value_or(443);
    target.tls = true;
  } else {
    return std::nullopt;
  }
  const std::string authority =
      std::string(host) + (announced.port ? ":" + std::to_string(*announced.port) : std::string());
  // A request line needs a path: localhost with port 8788 and no path or query gives "HEAD /
  // HTTP/1.1" and "Host: localhost:8788".
  const std::string path = announced.path.empty() ? "/" : announced.path;
  target.request = "HEAD " + path + (announced.query ? "?" + *announced.query : std::string()) +
                   " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n";
  return target;
}

bool is_http_answer(std::string_view answer) {
  constexpr std::string_view kVersion = "HTTP/1.";
  // The length test comes first and keeps the indexes in range: "HTTP/1.1 404" has its space at 8
  // and its status at 9 to 11.
  return answer.size() >= kStatusPrefix && answer.substr(0, kVersion.size()) == kVersion && is_digit(answer[7]) &&
         answer[8] == ' ' && is_digit(answer[9]) && is_digit(answer[10]) && is_digit(answer[11]);
}

bool served(const ReachTarget& target, const Exchange& exchange) {
  if (target.tls) return exchange.closed || !exchange.answer.empty();
  return is_http_answer(exchange.answer);
}

bool engine_still_answers(const Url& announced) {
  const auto target = reach_target(announced);
  if (!target) return false;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kReachLimit;
  for (;;) {
    for (Loopback address : target->addresses) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Past the deadline the time left is zero or negative, so 1 ms is the floor; with 400 ms
      // left the limit is 400, with 1500 it is 750.
      const auto limit = std::clamp(left, std::chrono::milliseconds(1), kAnswerLimit);
      if (served(*target, loopback_exchange(address, target->port, target->request, kStatusPrefix, limit))) {
        return true;
      }
    }
    // When refusals come at once, rounds start near 0, 250, 500, 750, 1000 and 1250 ms.
    if (Clock::now() + kReachPause >= deadline) return false;
    std::this_thread::sleep_for(kReachPause);
  }
}

bool engine_refuses(const Url& announced) {
  const auto target = reach_target(announced);
  if (!target) return false;
  // One connection made is enough for false; "localhost" must fail on both addresses.
  return std::none_of(target->addresses.begin(), target->addresses.end(), [&](Loopback address) {
    return loopback_exchange(address, target->port, target->request, kStatusPrefix, kAnswerLimit).connected;
  });
}

}  // namespace quelmar
