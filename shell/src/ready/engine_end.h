#pragma once
// What the user learns when the engine ends by itself after the hand-over.
#include <string>

#include "engine/engine_process.h"
#include "toolkit/toolkit.h"

namespace quelmar {

// "exit status N", or "signal SIGNAME" (its number when it has no name).
std::string engine_end_cause(const EngineEnd& end);

// Unless the shell is exiting (the run-event handler has taken the engine out
// of Backend), points the main window back at the loader page, shows the
// stopped text there once it has loaded, and empties BaseUrl, so that menu
// commands no longer lead to pages nobody serves.
void on_engine_end(const toolkit::AppHandle& app, const EngineEnd& end);

}  // namespace quelmar
