#pragma once
// The ways the process ends. Both flush the standard streams and end at once,
// without static destructors or exit handlers: detached threads (the engine's
// reader and watcher) may still be running.
#include <string_view>

namespace quelmar {

// Ends the process with `status`.
[[noreturn]] void end_process(int status);

// A fatal stop: `message` and a line break on the standard error stream, then
// exit status 1.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace quelmar
