#pragma once
// What the loader page tells the user when the engine cannot serve its pages.
#include <string>
#include <string_view>

namespace quelmar {

// Before the launch's own error text.
inline constexpr std::string_view kLaunchFailurePrefix = "Could not start Quelmar's engine: ";

// No ready line within the readiness limit, or no way to wait for one.
inline constexpr std::string_view kEngineDidNotStart =
    "Quelmar's engine did not start. Open the logs folder in your user "
    "AppData\\Local\\Quelmar\\logs (Mac: ~/Library/Application Support/Quelmar/logs) "
    "and send quelmar.log.";

// The engine ended by itself after the hand-over; `cause` is "exit status N"
// or "signal SIGNAME".
inline std::string engine_stopped_text(std::string_view cause) {
  return "Quelmar's engine stopped unexpectedly (" + std::string(cause) + "). Restart Quelmar to continue.";
}

// The engine still runs but nothing answers at `address` (its server ended
// behind a launcher that lives on, say).
inline std::string engine_unreachable_text(std::string_view address) {
  return "Quelmar's engine does not answer at " + std::string(address) +
         ". Choose Chat to try again, or restart Quelmar to continue.";
}

}  // namespace quelmar
