/*
 * Stands in for the platform layer of the toolkit, so tests can drive the shell without a display.
 * Each platform function that would change a menu or window instead appends a Call to one list in
 * Platform, and FakeApp hands that list back to the test. Calls may arrive from the watcher's
 * thread while the test reads, so the list is reached only under Platform's lock. Window
 * operations are recorded only for labels that Core currently lists as open.
 */
#include "fake_toolkit.h"

#include <optional>

#include "engine/backend.h"
#include "menu/base_url.h"
#include "menu/engine_stopped.h"
#include "ready/engine_gone.h"

namespace quelmar::toolkit {

struct Platform {
  mutable std::mutex lock;
  mutable std::condition_variable recorded;
  std::vector<testing::Call> calls;
  // One-shot failures for the next create or menu call. They are accessed without the lock, so set
  // them before another thread can reach those calls.
  std::optional<std::string> create_failure;
  std::optional<std::string> menu_failure;

  void record(testing::Call call) {
    {
      std::lock_guard guard(lock);
      calls.push_back(std::move(call));
    }
    // Notified after the guard is released, so a woken waiter can take the lock at once.
    recorded.notify_all();
  }
};

void destroy_platform(Platform* platform) { delete platform; }

namespace {
bool exists(Core& core, const std::string& label) {
  std::lock_guard guard(core.windows_lock);
  return core.window_labels.count(label) != 0;
}
}  // namespace

// Runs the task inline on the calling thread, so its calls are already recorded when the post
// returns.
void platform_post(Core&, std::function<void()> task) { task(); }
Result<void> platform_build(Core&) { return {}; }
int platform_run_loop(Core&) { return 0; }

Result<void> platform_set_menu(Core& core, const Menu& menu) {
  // The exchange empties the stored failure, so only one call fails and nothing is recorded for
  // it.
  if (auto failure = std::exchange(core.platform->menu_failure, std::nullopt)) return fail(*failure);
  std::string text;
  for (const auto& submenu : menu.submenus) {
    // Flattens the menu to one string: a submenu "File" holding id "setup" with text "Setup" gives
    // "File[setup=Setup;]".
    text += submenu.text + "[";
    for (const auto& item : submenu.items) text += item.id + "=" + item.text + ";";
    text += "]";
  }
  core.platform->record({"menu", "", text});
  return {};
}

Result<void> platform_create_window(Core& core, const WindowConfig& config) {
  if (auto failure = std::exchange(core.platform->create_failure, std::nullopt)) return fail(*failure);
  // Registered before it is recorded, so whoever sees the create call can already navigate the
  // window.
  note_window_created(core, config.label);
  core.platform->record({"create", config.label, config.address});
  return {};
}

void platform_navigate(Core& core, const std::string& label, const std::string& url) {
  if (exists(core, label)) core.platform->record({"navigate", label, url});
}
std::string_view platform_builtin_origin() { return "builtin:"; }
void platform_exit_begun(Core&) {}
void platform_release_single_instance(Core&) {}
void platform_eval(Core& core, const std::string& label, const std::string& script) {
  if (exists(core, label)) core.platform->record({"eval", label, script});
}
void platform_announce(Core& core, const std::string& label, const std::string& text) {
  if (exists(core, label)) core.platform->record({"announce", label, text});
}
void platform_restore(Core& core, const std::string& label) {
  if (exists(core, label)) core.platform->record({"restore", label, ""});
}
void platform_focus(Core& core, const std::string& label) {
  if (exists(core, label)) core.platform->record({"focus", label, ""});
}

}  // namespace quelmar::toolkit

namespace quelmar::testing {

FakeApp::FakeApp() : core_(std::make_shared<toolkit::Core>()) {
  core_->platform.reset(new toolkit::Platform);
  core_->states.emplace(typeid(Backend), std::make_shared<Backend>());
  core_->states.emplace(typeid(BaseUrl), std::make_shared<BaseUrl>());
  core_->states.emplace(typeid(EngineStopped), std::make_shared<EngineStopped>());
  core_->states.emplace(typeid(EngineGone), std::make_shared<EngineGone>());
}

toolkit::AppHandle FakeApp::handle() const { return toolkit::AppHandle(core_); }

// Adds no Call, so a test that opens its window this way still starts with an empty list.
void FakeApp::open_window(const std::string& label) { toolkit::note_window_created(*core_, label); }
void FakeApp::close_window(const std::string& label) { toolkit::note_window_destroyed(*core_, label); }

std::vector<Call> FakeApp::calls() const {
  std::lock_guard guard(core_->platform->lock);
  return core_->platform->calls;
}

bool FakeApp::wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock guard(core_->platform->lock);
  // The predicate is tested before waiting, so calls recorded earlier count; false means the limit
  // passed with fewer than count.
  return core_->platform->recorded.wait_for(guard, limit,
                                            [&] { return core_->platform->calls.size() >= count; });
}

bool FakeApp::page_unreachable(const std::string& label, const std::string& address) {
  return toolkit::report_unreachable(*core_, label, address);
}

void FakeApp::fail_next_create(std::string text) { core_->platform->create_failure = std::move(text); }
void FakeApp::fail_next_menu(std::string text) { core_->platform->menu_failure = std::move(text); }

}  // namespace quelmar::testing
