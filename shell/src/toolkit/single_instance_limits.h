#pragma once
// The limits a second start keeps to while it looks for the running instance
// and hands over to it, the same on every platform.
#include <chrono>

namespace quelmar {

// Looking for the running instance's receiver: this many attempts, with this
// pause after each that finds nothing (about one second in all).
inline constexpr int kFindAttempts = 40;
inline constexpr std::chrono::milliseconds kFindPause{25};

// The whole hand-over waits no longer than this for the running instance;
// then the second start ends with status 0 all the same.
inline constexpr std::chrono::milliseconds kHandOverBound{10000};

}  // namespace quelmar
