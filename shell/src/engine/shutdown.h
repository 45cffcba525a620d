#pragma once
#include "engine/shutdown_grace.h"
#include "toolkit/toolkit.h"

namespace quelmar {

// The exit event's handler: closes the engine's input, waits the grace
// period with Backend locked, terminates the engine and releases its record.
void on_exit_event(const toolkit::AppHandle& app);

}  // namespace quelmar
