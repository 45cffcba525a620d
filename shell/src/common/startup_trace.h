#pragma once
// Start-up trace points for the benchmarks. A build configured with
// QUELMAR_STARTUP_TRACE=ON writes "QUELMAR_TRACE <steady-clock µs> <process
// CPU µs> <step>" to the standard error stream at each point; every other
// build compiles them to nothing. The steady clock is CLOCK_MONOTONIC on
// Linux, the clock the bench reads too, so the points line up with what it
// sees from outside.
#include <chrono>
#include <cstdio>
#include <ctime>

#ifndef QUELMAR_STARTUP_TRACE
#define QUELMAR_STARTUP_TRACE 0
#endif

namespace quelmar {

inline constexpr bool kStartupTrace = QUELMAR_STARTUP_TRACE != 0;

inline void startup_trace(const char* step) {
  if constexpr (kStartupTrace) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const double cpu_us = static_cast<double>(std::clock()) * 1e6 / CLOCKS_PER_SEC;
    std::fprintf(stderr, "QUELMAR_TRACE %lld %.0f %s\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()), cpu_us,
                 step);
  }
}

}  // namespace quelmar
