#pragma once
// What every toolkit implementation shares: the registered handlers and
// managed values, the set of window labels that exist, and the platform
// hooks each implementation defines (toolkit/gtk, toolkit/win32, or a
// test's fake).
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>

#include "toolkit/toolkit.h"

namespace quelmar::toolkit {

struct Platform;  // defined by each implementation
void destroy_platform(Platform* platform);
struct PlatformDeleter {
  void operator()(Platform* platform) const { destroy_platform(platform); }
};

struct Core : std::enable_shared_from_this<Core> {
  const Config* config = nullptr;
  SecondStartCallback on_second_start;
  MenuHandler on_menu_event;
  SetupStep setup;
  RunEventHandler on_run_event;
  std::map<std::type_index, std::shared_ptr<void>> states;

  // Labels of the windows that exist; written on the event-loop thread,
  // read by lookups from any thread.
  std::mutex windows_lock;
  std::set<std::string, std::less<>> window_labels;

  std::unique_ptr<Platform, PlatformDeleter> platform;
};

// Platform hooks. post() may be called from any thread and runs the task on
// the event-loop thread; the window_* hooks run on the event-loop thread and
// do nothing when the window does not exist.
void platform_post(Core& core, std::function<void()> task);
Result<void> platform_build(Core& core);
[[noreturn]] void platform_run(Core& core);
Result<void> platform_set_menu(Core& core, const Menu& menu);
Result<void> platform_create_window(Core& core, const WindowConfig& config);
void platform_navigate(Core& core, const std::string& label, const std::string& url);
// The absolute address of a built-in page ("index.html" is the loader page).
std::string platform_builtin_address(const std::string& relative);
void platform_eval(Core& core, const std::string& label, const std::string& script);
void platform_restore(Core& core, const std::string& label);
// Gives up the single-instance guard, so that a start from now on becomes a
// first instance of its own; called as the event loop has ended, before the
// exit event reaches the shell.
void platform_release_single_instance(Core& core);
void platform_focus(Core& core, const std::string& label);

// For implementations: keep the label set in step with real windows.
void note_window_created(Core& core, const std::string& label);
void note_window_destroyed(Core& core, const std::string& label);

}  // namespace quelmar::toolkit
