#include "main/setup.h"

#include <string>

#include "common/startup_trace.h"
#include "failure/failure_display.h"
#include "main/managed_values.h"
#include "menu/menu.h"
#include "ready/watcher.h"

namespace quelmar {

toolkit::WindowConfig main_window_config() {
  return {.label = "main",
          .address = "index.html",
          .title = "Quelmar",
          .inner_size = {1180, 820},
          .min_inner_size = {380, 560},
          // The loader page's own background: no flash of another colour
          // before the page paints.
          .background = {0x03, 0x14, 0x1c}};
}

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
    return {};
  }
  OutputPipe output = std::move(*engine->output);
  engine->output.reset();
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
