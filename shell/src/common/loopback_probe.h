#pragma once
// One short exchange with a server on a loopback address: a request sent,
// the first bytes of its answer read, all within a time limit. A connection
// the kernel merely queued for a server that never serves gets no answer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelmar {

enum class Loopback { V4, V6 };  // 127.0.0.1, ::1

struct Exchange {
  std::string answer;  // the first bytes that came back
  bool closed = false;  // the server ended the connection before the limit
  // Something listens: the connection was made, answered or not. False when
  // it was refused, not made in time or could not be tried.
  bool connected = false;
};

// Connects to the address and port, sends `request` and reads what comes
// back until `want` bytes, the end of the connection or `limit` (counted
// from the call), whichever is first. Nothing came and not closed: refused,
// unanswered in time, or it could not be tried.
Exchange loopback_exchange(Loopback address, std::uint16_t port, std::string_view request, std::size_t want,
                              std::chrono::milliseconds limit);

}  // namespace quelmar
