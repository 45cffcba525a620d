#pragma once
// The desktop toolkit as the shell sees it: exactly the operations the shell
// needs, implemented once per platform (toolkit/gtk, toolkit/win32). Shell
// logic is written against this header only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/result.h"
#include "config/config.h"
#include "toolkit/logical_size.h"

namespace quelmar::toolkit {

struct Core;  // the application's shared state; see toolkit/core.h

// What the run loop tells the run-event handler. The shell's handler acts on
// Exit only and lets ExitRequested pass; the toolkit itself marks the exit as
// begun on it, so a second start from then on is told to try again.
enum class RunEvent {
  ExitRequested,  // the loop was asked to end (the window is closing)
  Exit,           // the loop has ended; comes once, last
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct Submenu {
  std::string text;
  bool enabled = true;
  std::vector<MenuItem> items;
};

struct Menu {
  std::vector<Submenu> submenus;
};

struct Colour {
  unsigned char red = 0;
  unsigned char green = 0;
  unsigned char blue = 0;
};

struct WindowConfig {
  std::string label;
  std::string address;  // application-relative, e.g. "index.html"
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  // Shown wherever the page has not painted yet, from the first frame on.
  Colour background;
};

class AppHandle;

// A reference to a window by its label. It holds nothing of the window: each
// operation finds the window again on the event-loop thread and does nothing
// when it is gone. Any thread may call these; results are not reported.
class Window {
 public:
  Window(std::shared_ptr<Core> core, std::string label);
  void navigate(std::string absolute_url) const;
  // One of the shell's own pages, by its application-relative address.
  void navigate_builtin(std::string relative_address) const;
  void eval(std::string script) const;
  // Tells screen readers `text` (a message the window shows, a failure
  // text of the loader page), as a notice read out at once.
  void announce(std::string text) const;
  void restore() const;
  void focus() const;

 private:
  std::shared_ptr<Core> core_;
  std::string label_;
};

// A copyable reference to the running application, usable from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Core> core);

  // The managed value of type T; registered at assembly, so the lookup
  // cannot fail (a missing registration is a programming error and aborts).
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_of(typeid(T)));
  }

  std::optional<Window> get_window(std::string_view label) const;

  // The origin whose pages may save downloads (scheme, host and port of the
  // address given): the engine's, once it has announced itself. Any thread;
  // nothing is trusted before.
  void set_trusted_origin(std::string address) const;
  std::string trusted_origin() const;

  // Event-loop thread only (the set-up step).
  Result<void> set_menu(const Menu& menu) const;
  Result<void> create_window(const WindowConfig& config) const;

  const std::shared_ptr<Core>& core() const { return core_; }

 private:
  void* state_of(const std::type_info& type) const;
  std::shared_ptr<Core> core_;
};

using SecondStartCallback = std::function<void(const AppHandle&, std::vector<std::string> args,
                                               std::string working_folder)>;
using MenuHandler = std::function<void(const AppHandle&, const std::string& id)>;
using SetupStep = std::function<Result<void>(const AppHandle&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent)>;
// A window's own page (its main frame, not a frame inside it) did not load
// because its server could not be reached: the connection was refused,
// reset or aborted. The window's label and the address asked for; called
// on the event-loop thread. True when the handler has sent the window to a
// page of its own: the toolkit then puts no error page in its way.
using UnreachableHandler =
    std::function<bool(const AppHandle&, const std::string& label, const std::string& address)>;

class App {
 public:
  explicit App(std::shared_ptr<Core> core);
  AppHandle handle() const;
  // Runs the event loop; the handler sees every run event, and Exit once,
  // last, however the run ends (the loop over, the session ending, a fatal
  // set-up error). Ends the process with the loop's exit status.
  [[noreturn]] void run(RunEventHandler handler) &&;

 private:
  std::shared_ptr<Core> core_;
};

class Builder {
 public:
  Builder();
  Builder& single_instance(SecondStartCallback callback);
  template <class T>
  Builder& manage() {
    return manage_erased(typeid(T), std::shared_ptr<void>(std::make_shared<T>()));
  }
  Builder& on_menu_event(MenuHandler handler);
  Builder& setup(SetupStep step);
  Builder& on_unreachable(UnreachableHandler handler);
  // Builds the application. A second start of the program hands over to the
  // running instance and ends the process here, with status 0.
  Result<App> build(const Config& config);

 private:
  Builder& manage_erased(const std::type_info& type, std::shared_ptr<void> value);
  std::shared_ptr<Core> core_;
};

}  // namespace quelmar::toolkit
