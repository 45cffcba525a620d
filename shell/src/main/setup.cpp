#include "main/setup.h"

#include <string>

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
  if (auto menu = install_menu(app); !menu) return menu;
  if (auto window = app.create_window(main_window_config()); !window) return window;

  Result<EngineProcess> engine = launch();
  if (!engine) {
    show_failure(app, std::string(kLaunchFailurePrefix) + engine.error().text);
    return {};
  }
  OutputPipe output = std::move(*engine->output);
  engine->output.reset();
  {
    auto& backend = app.state<Backend>();
    std::lock_guard lock(backend.lock);
    backend.process.emplace(std::move(*engine));
  }
  start_watcher(app, std::move(output));
  return {};
}

}  // namespace quelmar
