// Demo and test knobs. The real engine takes no options and the shell passes
// none, so these come from the environment and exist only for tests and demos:
//   QUELMAR_DEMO_PORT      serve on this port instead of a free one
//   QUELMAR_DEMO_LOG       also append the log to this file
//   QUELMAR_DEMO_DELAY_MS  wait this long before announcing readiness
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace demo {

struct Options {
    std::uint16_t port = 0;  // 0: let the kernel pick
    std::string log_path;    // empty: standard output only
    std::chrono::milliseconds ready_delay{0};
};

// Throws std::invalid_argument naming the variable if a value is not usable.
Options options_from_environment();

}  // namespace demo
