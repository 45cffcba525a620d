/*
 * Turns the two menu commands into navigation of the main window. The ids set in application_menu
 * are the strings on_menu_event compares, so they must change together. Both commands go through
 * navigate_to_route, which chooses between the loader page and the engine's address by what the
 * shared states hold at that moment.
 */
#include "menu/menu.h"

#include <optional>
#include <string>

#include "app/main_window.h"
#include "menu/base_url.h"
#include "menu/engine_stopped.h"
#include "url/url.h"

namespace quelmar {

toolkit::Menu application_menu() {
  return {.submenus = {{.text = "Quelmar",
                        .enabled = true,
                        .items = {{.id = "chat", .text = "Chat", .enabled = true},
                                  {.id = "setup", .text = "Setup and downloads", .enabled = true}}}}};
}

Result<void> install_menu(const toolkit::AppHandle& app) { return app.set_menu(application_menu()); }

void on_menu_event(const toolkit::AppHandle& app, const std::string& id) {
  if (id == "chat") {
    navigate_to_route(app, "");
  } else if (id == "setup") {
    navigate_to_route(app, "setup");
  }
}

void navigate_to_route(const toolkit::AppHandle& app, std::string_view route) {
  std::optional<std::string> stopped_script;
  std::string stopped_text;
  {
    auto& stopped = app.state<EngineStopped>();
    // Script and text are copied under one lock, so they belong together, and the lock is free
    // again before the window is called.
    std::lock_guard lock(stopped.lock);
    stopped_script = stopped.loader_script;
    stopped_text = stopped.text;
  }
  if (stopped_script) {
    // The engine is gone: the loader page and its text, not a dead address.
    if (auto window = app.get_window(kMainWindow)) {
      window->navigate_builtin(main_window_config().address);
      window->eval(std::move(*stopped_script));
      window->announce(std::move(stopped_text));
    }
    return;
  }
  std::optional<std::string> base;
  {
    auto& base_url = app.state<BaseUrl>();
    std::lock_guard lock(base_url.lock);
    base = base_url.address;
  }
  auto window = app.get_window(kMainWindow);
  if (!base || !window) return;
  // Plain concatenation: the base has to end in a slash for "setup" to become a path of its own.
  auto target = parse_url(*base + std::string(route));
  if (!target) return;
  window->navigate(target->href);
}

}  // namespace quelmar
