#pragma once
// Whether the engine's pages can still be reached after its process ended:
// a launcher may have handed its server to a child and exited. Reached
// means served: an HTTP answer to a request, not a connection the kernel
// queued for a socket that a leftover child holds and never serves.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/loopback_probe.h"
#include "url/url.h"

namespace quelmar {

// The whole check takes about this long at most, so that a server still
// binding is found too; a refused connection is tried again after a pause.
inline constexpr std::chrono::milliseconds kReachLimit{1500};
inline constexpr std::chrono::milliseconds kReachPause{250};
// How long one request waits for its answer.
inline constexpr std::chrono::milliseconds kAnswerLimit{750};
// After an engine's end, while its server answers: how often what it left
// running is looked at, and every how many of those looks the address is
// asked whether it still takes connections.
inline constexpr std::chrono::milliseconds kLeftoverTick{1000};
inline constexpr int kAddressEvery = 2;


struct ReachTarget {
  std::vector<Loopback> addresses;  // "localhost" is either; tried in turn
  std::uint16_t port = 0;
  std::string request;  // a HEAD of the announced address's path
  // https: a plain request gets no status line, but a live server answers
  // it with an alert or closes the connection at once.
  bool tls = false;
};

// Where the announced address is served, when that is a loopback address:
// 127.0.0.1, [::1] or localhost (taken as loopback, never looked up), at the
// URL's port or its scheme's default (http or https). Nothing for any other
// host or scheme.
std::optional<ReachTarget> reach_target(const Url& announced);

// Whether `answer` begins with an HTTP/1.x status line ("HTTP/1.1 404 ..."):
// any status counts, the server is there.
bool is_http_answer(std::string_view answer);

// Whether an exchange shows a server at work: a status line, or for https
// any answer at all (bytes, or the connection closed by the server).
bool served(const ReachTarget& target, const Exchange& exchange);

// Whether the announced address still answers HTTP, within about
// kReachLimit. False when it names no loopback address.
bool engine_still_answers(const Url& announced);

// Whether nothing listens at the announced address any more: one request
// to each of its loopback addresses, and each connection refused (or not
// made within kAnswerLimit). A server that takes the connection counts as
// there, however slow its answer. False when it names no loopback address.
bool engine_refuses(const Url& announced);

}  // namespace quelmar
