#include "ready/engine_end.h"

#include "app/main_window.h"
#include "engine/backend.h"
#include "failure/failure_display.h"
#include "failure/texts.h"
#include "menu/engine_stopped.h"
#include "ready/engine_reach.h"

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

namespace {

bool exiting(const toolkit::AppHandle& app) {
  auto& backend = app.state<Backend>();
  std::lock_guard lock(backend.lock);
  return !backend.process;  // the exit path has taken the engine
}

}  // namespace

void on_engine_end(const toolkit::AppHandle& app, const EngineEnd& end, const std::optional<Url>& announced) {
  if (exiting(app)) return;
  if (announced && engine_still_answers(*announced)) return;
  // The check took a while: the user may have closed the window meanwhile.
  if (exiting(app)) return;
  std::string script = failure_script(engine_stopped_text(engine_end_cause(end)));
  {
    auto& stopped = app.state<EngineStopped>();
    std::lock_guard lock(stopped.lock);
    stopped.loader_script = script;
  }
  auto window = app.get_window(kMainWindow);
  if (!window) return;
  window->navigate_builtin(main_window_config().address);
  // Carried out after the navigation, in the loader page once it has loaded.
  window->eval(std::move(script));
}

}  // namespace quelmar
