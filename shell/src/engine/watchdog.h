#pragma once
// Keeps the engine from outliving the shell, however the shell ends.

namespace quelmar {

// Starts what ends the engine when the shell is gone. Called first thing in
// the process, before any thread exists. On POSIX a small process forked
// here ends the engine's process group once the shell has gone; on Windows
// the kill-on-close job of the launch does this, and this does nothing.
void start_engine_watchdog();

}  // namespace quelmar
