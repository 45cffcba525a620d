/*
 * Runs start-up in a fixed order: menu, window, engine, watcher. The launched engine is then split
 * up, its output and exit watch going to the watcher and the process itself into the shared
 * Backend.
 */
#include "main/setup.h"

#include <string>

#include "app/main_window.h"
#include "common/startup_trace.h"
#include "engine/backend.h"
#include "failure/failure_display.h"
#include "failure/texts.h"
#include "menu/menu.h"
#include "ready/watcher.h"

namespace quelmar {

Result<void> setup_step(const toolkit::AppHandle& app, const EngineLauncher& launch) {
  startup_trace("set-up step begins");
  if (auto menu = install_menu(app); !menu) return menu;
  startup_trace("menu installed");
  if (auto window = app.create_window(main_window_config()); !window) return window;
  startup_trace("main window created");

  Result<EngineProcess> engine = launch();
  startup_trace("engine launched");
  if (!engine) {
    show_failure(app, std::string(kLaunchFailurePrefix) + engine.error().text);
    // Reported as success, so that the event loop still runs and the window can show the text.
    return {};
  }
  OutputPipe output = std::move(*engine->output);
  engine->output.reset();
  // Taken while engine still holds the process, which is moved into Backend below.
  std::optional<ExitWatch> watch = engine->process.watch_exit();
  {
    auto& backend = app.state<Backend>();
    std::lock_guard lock(backend.lock);
    backend.process.emplace(std::move(*engine));
  }
  start_watcher(app, std::move(output), std::move(watch));
  startup_trace("watcher started");
  return {};
}

}  // namespace quelmar
