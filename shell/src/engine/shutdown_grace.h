#pragma once
#include <chrono>

namespace quelmar {

// How long the engine has between the end of its input and its end, however
// the shell goes: by its own exit, or killed (the watchdog's grace).
inline constexpr std::chrono::milliseconds kShutdownGrace{300};

}  // namespace quelmar
