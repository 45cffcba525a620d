#pragma once
// Requests from outside to end the shell: SIGTERM, SIGINT and SIGHUP on
// POSIX (a log-out, Ctrl+C, a closed terminal, `kill`). They are caught from
// the process's first step on. Until the event loop takes them over, one
// ends the process at once with status 0: nothing that needs stopping has
// been started yet (the engine is launched from inside the loop). From then
// on one only wakes the loop, which runs the normal exit and stops the engine
// in order. On Windows the loop hears a session's end by itself, and these
// do nothing.

namespace quelmar {

// First thing in main(), before any thread exists.
void catch_end_requests();

// As the event loop starts: from now on requests are the loop's. Returns a
// descriptor that becomes readable once a request has come (one that came
// before is there already); -1 where there is none.
int hand_end_requests_to_loop();

}  // namespace quelmar
