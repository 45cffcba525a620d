#include "ready/engine_reach.h"

#include <string_view>
#include <thread>

namespace quelmar {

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
  if (announced.port) {
    target.port = *announced.port;
  } else if (announced.scheme == "http" || announced.scheme == "ws") {
    target.port = 80;
  } else if (announced.scheme == "https" || announced.scheme == "wss") {
    target.port = 443;
  } else {
    return std::nullopt;
  }
  return target;
}

bool engine_still_answers(const Url& announced) {
  const auto target = reach_target(announced);
  if (!target) return false;
  for (int attempt = 0; attempt < kReachTries; ++attempt) {
    if (attempt != 0) std::this_thread::sleep_for(kReachInterval);
    for (Loopback address : target->addresses) {
      if (loopback_accepts(address, target->port, kReachInterval)) return true;
    }
  }
  return false;
}

}  // namespace quelmar
