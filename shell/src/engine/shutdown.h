#pragma once
#include "engine/shutdown_grace.h"
#include "toolkit/toolkit.h"

namespace quelmar {

// The run-event handler: on the exit event, closes the engine's input, waits
// the grace period with Backend locked, terminates the engine and releases
// its record. Every other event is ignored.
void on_run_event(const toolkit::AppHandle& app, toolkit::RunEvent event);

}  // namespace quelmar
