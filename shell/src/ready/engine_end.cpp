#include "ready/engine_end.h"

#include <algorithm>
#include <thread>

#include "app/main_window.h"
#include "engine/backend.h"
#include "failure/failure_display.h"
#include "failure/texts.h"
#include "menu/base_url.h"
#include "menu/engine_stopped.h"
#include "pages/page_rules.h"
#include "ready/engine_gone.h"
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

// Reaps the ended engine (closes its handles on Windows); false when the
// exit path has taken it already.
bool release_ended_engine(const toolkit::AppHandle& app) {
  auto& backend = app.state<Backend>();
  std::lock_guard lock(backend.lock);
  if (!backend.process) return false;
  backend.process->process.release_ended();
  backend.process->main_thread.reset();
  return true;
}

bool stopped_text_shown(const toolkit::AppHandle& app) {
  auto& stopped = app.state<EngineStopped>();
  std::lock_guard lock(stopped.lock);
  return stopped.loader_script.has_value();
}

// After release_ended: whether what the engine left behind still runs.
bool leftovers_running(const toolkit::AppHandle& app) {
  auto& backend = app.state<Backend>();
  std::lock_guard lock(backend.lock);
  return !backend.process || backend.process->process.leftovers_running();
}

// The stopped text, from now on for menu commands too; false when it was
// recorded already (the watch and a page that failed may both get here).
bool record_stopped(const toolkit::AppHandle& app, const std::string& script, const std::string& text) {
  auto& stopped = app.state<EngineStopped>();
  std::lock_guard lock(stopped.lock);
  if (stopped.loader_script) return false;
  stopped.loader_script = script;
  stopped.text = text;
  return true;
}

// The loader page with the stopped text.
void show_loader_with(const toolkit::AppHandle& app, std::string script, std::string text) {
  auto window = app.get_window(kMainWindow);
  if (!window) return;
  window->navigate_builtin(main_window_config().address);
  // Carried out after the navigation, in the loader page once it has loaded.
  window->eval(std::move(script));
  window->announce(std::move(text));
}

// Told once, by whichever path sees the end first.
void show_stopped_once(const toolkit::AppHandle& app, std::string script, std::string text) {
  if (exiting(app) || !record_stopped(app, script, text)) return;
  show_loader_with(app, std::move(script), std::move(text));
}

std::vector<std::string> engine_origins(const toolkit::AppHandle& app, const Url& announced) {
  std::vector<std::string> origins;
  if (auto origin = pages::origin_of(announced.href)) origins.push_back(std::move(*origin));
  std::optional<std::string> base;
  {
    auto& base_url = app.state<BaseUrl>();
    std::lock_guard lock(base_url.lock);
    base = base_url.address;
  }
  if (base) {
    if (auto origin = pages::origin_of(*base)) origins.push_back(std::move(*origin));
  }
  return origins;
}

// The engine ended while its address still answered: what it left behind is
// watched, with no page or user needed, until the server is gone. Two signs
// send the watch to the full check of the address: nothing of the engine's
// left running (looked at every tick; a server that left the group or the
// job keeps answering, and then only the address is watched), or the
// address refusing connections (every few ticks, one request per address:
// a server that takes the connection is there, however slow its answer).
void watch_leftovers(const toolkit::AppHandle& app, const Url& announced, const std::string& script,
                     const std::string& text) {
  bool leftovers_watched = true;
  for (int tick = 1;; ++tick) {
    std::this_thread::sleep_for(kLeftoverTick);
    if (exiting(app) || stopped_text_shown(app)) return;
    bool look = leftovers_watched && !leftovers_running(app);
    if (!look && tick % kAddressEvery == 0) look = engine_refuses(announced);
    if (!look) continue;
    if (!engine_still_answers(announced)) break;
    if (leftovers_watched && !leftovers_running(app)) leftovers_watched = false;
  }
  show_stopped_once(app, script, text);
}

}  // namespace

void on_engine_end(const toolkit::AppHandle& app, const EngineEnd& end, const std::optional<Url>& announced) {
  if (!release_ended_engine(app)) return;
  std::string text = engine_stopped_text(engine_end_cause(end));
  std::string script = failure_script(text);
  if (announced) {
    // Kept before the check: a page that fails meanwhile is told too.
    std::vector<std::string> origins = engine_origins(app, *announced);
    {
      auto& gone = app.state<EngineGone>();
      std::lock_guard lock(gone.lock);
      gone.loader_script = script;
      gone.text = text;
      gone.origins = std::move(origins);
    }
    if (engine_still_answers(*announced)) {
      watch_leftovers(app, *announced, script, text);
      return;
    }
  }
  // The check took a while: the user may have closed the window meanwhile,
  // or a page that failed has told the user already.
  show_stopped_once(app, std::move(script), std::move(text));
}

bool on_page_unreachable(const toolkit::AppHandle& app, const std::string& label, const std::string& address) {
  if (label != kMainWindow) return false;
  const auto origin = pages::origin_of(address);
  if (!origin) return false;
  std::optional<std::string> script;
  std::string text;
  bool ended = false;
  {
    auto& gone = app.state<EngineGone>();
    std::lock_guard lock(gone.lock);
    ended = gone.loader_script.has_value();
    if (ended && std::find(gone.origins.begin(), gone.origins.end(), *origin) == gone.origins.end()) return false;
    script = gone.loader_script;
    text = gone.text;
  }
  if (exiting(app)) return false;
  if (ended) {
    // Every such page: one reached again (by going back, say) is replaced too.
    record_stopped(app, *script, text);
    show_loader_with(app, std::move(*script), std::move(text));
    return true;
  }
  // The engine runs, yet its address does not answer: the loader page says
  // so instead of the web view's error page. Nothing is recorded: the next
  // menu command tries the address again.
  std::optional<std::string> base;
  {
    auto& base_url = app.state<BaseUrl>();
    std::lock_guard lock(base_url.lock);
    base = base_url.address;
  }
  if (!base || pages::origin_of(*base) != origin) return false;
  text = engine_unreachable_text(*base);
  show_loader_with(app, failure_script(text), text);
  return true;
}

}  // namespace quelmar
