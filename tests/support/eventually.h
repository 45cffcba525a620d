#pragma once
// Waiting for a condition in tests: polls until it holds, false after a
// generous limit. Tests wait for what they expect, never for a fixed time.
#include <chrono>
#include <thread>

namespace quelmar::testing {

template <class Predicate>
bool eventually(Predicate done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quelmar::testing
