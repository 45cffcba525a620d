#pragma once
// The POSIX watchdog's two messages, sent by the engine launch and shutdown.
#include <sys/types.h>

namespace quelmar {

// The watchdog is to end this process group if the shell goes first.
void watchdog_guard_group(pid_t group);
// Whether the watchdog is there to end the engine's group if the shell goes
// first; without it the engine must die with the shell by other means.
bool watchdog_running();
// The group has been ended and reaped by the shell itself: forget it, so
// that a later reuse of its number is never hit.
void watchdog_release_group(pid_t group);

}  // namespace quelmar
