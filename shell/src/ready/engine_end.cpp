#include "ready/engine_end.h"

#include "app/main_window.h"
#include "engine/backend.h"
#include "failure/failure_display.h"
#include "failure/texts.h"
#include "menu/base_url.h"

namespace quelmar {

std::string engine_end_cause(const EngineEnd& end) {
  std::string cause;
  switch (end.kind) {
    case EngineEnd::Kind::Exited:
      cause = "exit status " + std::to_string(end.code);
      break;
    case EngineEnd::Kind::Signalled:
      cause = "signal " + (end.signal_name.empty() ? std::to_string(end.code) : end.signal_name);
      break;
    case EngineEnd::Kind::Unknown:
      cause = "exit status unknown";
      break;
  }
  return cause;
}

void on_engine_end(const toolkit::AppHandle& app, const EngineEnd& end) {
  {
    auto& backend = app.state<Backend>();
    std::lock_guard lock(backend.lock);
    if (!backend.process) return;  // the exit path ended it
  }
  {
    auto& base_url = app.state<BaseUrl>();
    std::lock_guard lock(base_url.lock);
    base_url.address.reset();
  }
  auto window = app.get_window(kMainWindow);
  if (!window) return;
  window->navigate_builtin(main_window_config().address);
  // Carried out after the navigation, in the loader page once it has loaded.
  show_failure(app, engine_stopped_text(engine_end_cause(end)));
}

}  // namespace quelmar
