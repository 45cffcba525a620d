// The platform-independent half of the toolkit: handles, the builder, the
// label-bound window operations, which hop to the event-loop thread, and the
// run: set-up step, exit event and the end of the process.
#include "toolkit/toolkit.h"

#include "common/process_end.h"
#include "toolkit/core.h"

namespace quelmar::toolkit {

Window::Window(std::shared_ptr<Core> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

void Window::navigate(std::string absolute_url) const {
  // The posted work holds its own copies of the core and the label, so it can run after this
  // Window is gone.
  platform_post(*core_, [core = core_, label = label_, url = std::move(absolute_url)] {
    platform_navigate(*core, label, url);
  });
}

void Window::navigate_builtin(std::string relative_address) const {
  platform_post(*core_, [core = core_, label = label_, relative = std::move(relative_address)] {
    platform_navigate(*core, label, builtin_address(relative));
  });
}

void Window::eval(std::string script) const {
  platform_post(*core_, [core = core_, label = label_, script = std::move(script)] {
    platform_eval(*core, label, script);
  });
}

void Window::announce(std::string text) const {
  platform_post(*core_, [core = core_, label = label_, text = std::move(text)] {
    platform_announce(*core, label, text);
  });
}

void Window::restore() const {
  platform_post(*core_, [core = core_, label = label_] { platform_restore(*core, label); });
}

void Window::focus() const {
  platform_post(*core_, [core = core_, label = label_] { platform_focus(*core, label); });
}

AppHandle::AppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

void* AppHandle::state_of(const std::type_info& type) const {
  auto found = core_->states.find(std::type_index(type));
  // Control has to end in fatal_stop, because the next line dereferences the iterator.
  if (found == core_->states.end()) fatal_stop(std::string("managed value never registered: ") + type.name());
  return found->second.get();
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  // The lock covers only the lookup: the window may be destroyed before the returned handle is
  // used, and its operations then do nothing.
  std::lock_guard lock(core_->windows_lock);
  if (core_->window_labels.find(label) == core_->window_labels.end()) return std::nullopt;
  return Window(core_, std::string(label));
}

void AppHandle::set_trusted_origin(std::string address) const {
  std::lock_guard lock(core_->trusted_lock);
  core_->trusted_address = std::move(address);
}

std::string AppHandle::trusted_origin() const {
  std::lock_guard lock(core_->trusted_lock);
  return core_->trusted_address;
}

// Calls the platform directly instead of posting, so the result can go back to the caller.
Result<void> AppHandle::set_menu(const Menu& menu) const {
  return platform_set_menu(*core_, menu);
}

Result<void> AppHandle::create_window(const WindowConfig& config) const {
  return platform_create_window(*core_, config);
}

void note_window_created(Core& core, const std::string& label) {
  std::lock_guard lock(core.windows_lock);
  core.window_labels.insert(label);
}

void note_window_destroyed(Core& core, const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(core.windows_lock);
    // erase gives 1 only for a label still listed: with just "main" open, the first report sets
    // last, while a repeat erases 0 and leaves it false. The exit begins after this block, with
    // windows_lock released.
    last = core.window_labels.erase(label) && core.window_labels.empty();
  }
  // The last window gone ends the loop.
  if (last) begin_exit(core);
}

void begin_exit(Core& core) {
  // The flag is set before the platform call, so a nested or repeated call returns at once.
  // std::exchange is not atomic, so calls must not race.
  if (std::exchange(core.exit_begun, true)) return;
  platform_exit_begun(core);
}

std::string builtin_address(std::string_view relative) {
  return std::string(platform_builtin_origin()) + std::string(relative);
}

bool report_unreachable(Core& core, const std::string& label, const std::string& address) {
  return core.on_unreachable && core.on_unreachable(AppHandle(core.shared_from_this()), label, address);
}

void run_setup_step(Core& core) {
  // Marked as run before the step is called, and even when there is none, so a repeat does
  // nothing.
  if (std::exchange(core.setup_ran, true) || !core.setup) return;
  if (auto result = core.setup(AppHandle(core.shared_from_this())); !result) stop_setup(core, result.error().text);
}

void deliver_exit_event(Core& core) {
  // The atomic exchange lets one caller through, even if finish_run and stop_setup both get here
  // or the handler re-enters.
  if (core.exit_delivered.exchange(true)) return;
  if (core.on_run_event) core.on_run_event(AppHandle(core.shared_from_this()), RunEvent::Exit);
}

void finish_run(Core& core, int status) {
  deliver_exit_event(core);
  end_process(status);
}

void stop_setup(Core& core, std::string_view text) {
  // Comes first because fatal_stop ends the process; the handler set in run() gives up the
  // single-instance guard on Exit.
  deliver_exit_event(core);
  fatal_stop("Failed to setup app: " + std::string(text));
}

void end_second_start() { end_process(0); }

App::App(std::shared_ptr<Core> core) : core_(std::move(core)) {}

AppHandle App::handle() const { return AppHandle(core_); }

void App::run(RunEventHandler handler) && {
  // The guard is held until the exit event has stopped the engine: a start
  // during the engine's grace period is told to try again, and becomes the
  // first instance once this one has given the guard up, so two engines
  // never run at once.
  core_->on_run_event = [handler = std::move(handler)](const AppHandle& app, RunEvent event) {
    // Both events pass here; once ExitRequested has begun the exit, the call on Exit returns
    // early. The core is reached through app, since capturing core_ in a function the core itself
    // stores would make an ownership cycle.
    begin_exit(*app.core());
    if (handler) handler(app, event);
    if (event == RunEvent::Exit) platform_release_single_instance(*app.core());
  };
  // The loop runs to its end while the argument is evaluated; only then does finish_run deliver
  // Exit.
  finish_run(*core_, platform_run_loop(*core_));
}

Builder::Builder() : core_(std::make_shared<Core>()) {}

Builder& Builder::single_instance(SecondStartCallback callback) {
  core_->on_second_start = std::move(callback);
  return *this;
}

Builder& Builder::manage_erased(const std::type_info& type, std::shared_ptr<void> value) {
  // emplace keeps the first value when a type is registered twice. The shared_ptr<void> still
  // destroys the value as its real type.
  core_->states.emplace(std::type_index(type), std::move(value));
  return *this;
}

Builder& Builder::on_menu_event(MenuHandler handler) {
  core_->on_menu_event = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  core_->setup = std::move(step);
  return *this;
}

Builder& Builder::on_unreachable(UnreachableHandler handler) {
  core_->on_unreachable = std::move(handler);
  return *this;
}

Result<App> Builder::build(const Config& config) {
  // Only the address is kept, so the config must outlive its use through the core.
  core_->config = &config;
  if (auto built = platform_build(*core_); !built) return std::unexpected(built.error());
  return App(core_);
}

}  // namespace quelmar::toolkit
