#pragma once
// The POSIX watchdog's two messages, sent by the engine launch and shutdown.
#include <sys/types.h>

namespace quelmar {

// The watchdog is to end this process group if the shell goes first, and a
// holder is to keep its number taken (process_group_posix.h): the watchdog's,
// or, with no watchdog running, one of the shell's own that dies with it.
// The holder's pid; 0 when the group could not be held, and then its number
// must not be used once its leader is reaped.
pid_t watchdog_guard_group(pid_t group);
// The holder of a group guarded by watchdog_guard_group; 0 if none.
pid_t group_holder(pid_t group);
// Whether the watchdog is there to end the engine's group if the shell goes
// first; without it the engine must die with the shell by other means.
bool watchdog_running();
// The shell is done with the group's number (it ended the group, or will
// never signal it again): the watchdog forgets it, and its holder is ended
// and reaped, which frees the number.
void watchdog_release_group(pid_t group);

}  // namespace quelmar
