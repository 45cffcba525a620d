#pragma once
// What every toolkit implementation shares: the registered handlers and
// managed values, the set of window labels that exist, and the platform
// hooks each implementation defines (toolkit/gtk, toolkit/win32, or a
// test's fake).
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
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
  bool setup_ran = false;  // event-loop thread only
  RunEventHandler on_run_event;
  UnreachableHandler on_unreachable;
  // Set by the first delivery of the exit event: a window close racing a
  // signal, or a session end after the loop has ended, must not stop the
  // engine twice.
  std::atomic<bool> exit_delivered = false;
  std::map<std::type_index, std::shared_ptr<void>> states;

  // Labels of the windows that exist; written on the event-loop thread,
  // read by lookups from any thread.
  std::mutex windows_lock;
  std::set<std::string, std::less<>> window_labels;

  // AppHandle::set_trusted_origin's address; any thread.
  std::mutex trusted_lock;
  std::string trusted_address;

  // Set once the exit has begun (the close was asked for, the last window
  // went, or the loop ended): from then on a second start is told to try
  // again rather than handed to a window that is going away. Event-loop
  // thread.
  bool exit_begun = false;

  std::unique_ptr<Platform, PlatformDeleter> platform;
};

// Platform hooks. post() may be called from any thread and runs the task on
// the event-loop thread; the window hooks run on the event-loop thread and
// do nothing when the window does not exist.
void platform_post(Core& core, std::function<void()> task);
// Makes the application and claims the single-instance guard (a second start
// ends inside, through end_second_start()).
Result<void> platform_build(Core& core);
// Runs the event loop until it ends and returns its exit status. The loop
// calls run_setup_step() once it is ready.
int platform_run_loop(Core& core);
Result<void> platform_set_menu(Core& core, const Menu& menu);
Result<void> platform_create_window(Core& core, const WindowConfig& config);
void platform_navigate(Core& core, const std::string& label, const std::string& url);
// Where the shell's own pages are served: builtin_address() puts a page's
// application-relative address after it.
std::string_view platform_builtin_origin();
void platform_eval(Core& core, const std::string& label, const std::string& script);
void platform_restore(Core& core, const std::string& label);
// Tells screen readers a message of the window's (ATK's announcement, UI
// Automation's notification event).
void platform_announce(Core& core, const std::string& label, const std::string& text);
// The exit has begun: the single-instance guard stays held (the engine still
// runs), but tells second starts that this instance is going away.
void platform_exit_begun(Core& core);
// Gives up the single-instance guard, so that a start from now on becomes a
// first instance of its own; called once the exit event has stopped the
// engine, just before the process ends.
void platform_release_single_instance(Core& core);
void platform_focus(Core& core, const std::string& label);

// For implementations, written once in toolkit.cpp.
// Keep the label set in step with real windows.
void note_window_created(Core& core, const std::string& label);
void note_window_destroyed(Core& core, const std::string& label);
// The absolute address of a built-in page ("index.html" is the loader page).
std::string builtin_address(std::string_view relative);
// Marks the exit as begun (see Core::exit_begun), the first time only.
void begin_exit(Core& core);
// A window's page could not reach its server (see UnreachableHandler);
// event-loop thread. True when the shell has sent the window elsewhere.
bool report_unreachable(Core& core, const std::string& label, const std::string& address);
// Runs the set-up step, the first time only; its error is a fatal stop.
void run_setup_step(Core& core);
// Delivers the exit event to the run-event handler, the first time only;
// event-loop thread. Later calls return at once.
void deliver_exit_event(Core& core);
// The end of every run: the exit event (once), then the process ends with
// `status`. Also how a session end finishes the run from inside the loop.
[[noreturn]] void finish_run(Core& core, int status);
// The fatal stop of the set-up step, or of the web view after it: the exit
// event stops the engine if it was started, then "Failed to setup app: " and
// the text go to standard error and the process ends with status 1.
[[noreturn]] void stop_setup(Core& core, std::string_view text);
// How a second start ends, on every platform: at once, with status 0.
[[noreturn]] void end_second_start();

}  // namespace quelmar::toolkit
