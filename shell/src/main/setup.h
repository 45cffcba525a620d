#pragma once
#include <functional>

#include "common/result.h"
#include "engine/launch.h"
#include "toolkit/toolkit.h"

namespace quelmar {

using EngineLauncher = std::function<Result<EngineProcess>()>;

// The set-up step: menu, main window on the loader page, then the engine,
// whose output goes to the watcher. Only the menu and the window can fail it.
Result<void> setup_step(const toolkit::AppHandle& app, const EngineLauncher& launch);

}  // namespace quelmar
