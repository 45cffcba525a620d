#pragma once
// Whether the engine's pages can still be reached after its process ended:
// a launcher may have handed its server to a child and exited.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/loopback_probe.h"
#include "url/url.h"

namespace quelmar {

// Tries over about a second, so that a server still binding is found too.
inline constexpr int kReachTries = 5;
inline constexpr std::chrono::milliseconds kReachInterval{250};

struct ReachTarget {
  std::vector<Loopback> addresses;  // "localhost" is either; tried in turn
  std::uint16_t port = 0;
};

// Where the announced address is served, when that is a loopback address:
// 127.0.0.1, [::1] or localhost (taken as loopback, never looked up), at the
// URL's port or its scheme's default. Nothing for any other host or scheme.
std::optional<ReachTarget> reach_target(const Url& announced);

// Whether the announced address still accepts connections, within about a
// second. False when it names no loopback address.
bool engine_still_answers(const Url& announced);

}  // namespace quelmar
