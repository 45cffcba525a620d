#pragma once
// The engine's process group, kept ours for as long as its number is used.
//
// A group's number is free for the system to hand out again once the group
// has no member left, zombies included. The engine's leader is reaped as soon
// as it ends (no zombie is left for the user to see), and what it started may
// end at any time without telling anyone; a kill of the number after that
// could reach an unrelated group. So a holder joins the group at the launch:
// a process of the shell's that runs nothing, ignores every signal it can
// and is reaped only by its parent, only after the last use of the number.
// Alive or a zombie, it keeps the number taken. A deliberately unreaped
// engine leader would hold the number too, but a dead shell's zombies go to
// init, which reaps them while the watchdog still means to kill the group.
#include <sys/types.h>

namespace quelmar {

// Forks a holder and moves it into `group`, which must exist in our session.
// Its pid, or 0 when the group cannot be held. With `die_with_parent` it gets
// SIGKILL when its parent dies (a holder of the shell's own, when no watchdog
// is there to end the group). Safe to call in a process with threads.
pid_t fork_group_holder(pid_t group, bool die_with_parent);

// Whether `group` has a live member other than `holder` (zombies are not
// counted), read from /proc. True when /proc cannot be read: an unknown is
// never taken for an empty group.
bool group_lives_besides(pid_t group, pid_t holder);

}  // namespace quelmar
