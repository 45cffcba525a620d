#pragma once
// Whether a server listens on a loopback address: one TCP connection,
// opened and closed at once, within a time limit.
#include <chrono>
#include <cstdint>

namespace quelmar {

enum class Loopback { V4, V6 };  // 127.0.0.1, ::1

// True when a connection to the address and port is accepted within
// `limit`; false when it is refused, times out or cannot be tried.
bool loopback_accepts(Loopback address, std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace quelmar
