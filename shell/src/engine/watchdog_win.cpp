#include "engine/watchdog.h"

namespace quelmar {

// The engine's kill-on-close job ends it with the shell.
void start_engine_watchdog() {}

}  // namespace quelmar
