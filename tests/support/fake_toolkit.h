#pragma once
// A toolkit without a screen, for shell-logic tests: windows are labels, and
// every window operation is recorded instead of carried out. Tasks posted
// from other threads run at once on the posting thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/core.h"
#include "toolkit/toolkit.h"

namespace quelmar::testing {

struct Call {
  std::string operation;  // "navigate", "eval", "announce", "restore", "focus", "menu", "create"
  std::string label;
  std::string argument;
  bool operator==(const Call&) const = default;
};

class FakeApp {
 public:
  FakeApp();  // Backend, BaseUrl, EngineStopped and EngineGone registered, empty
  toolkit::AppHandle handle() const;
  void open_window(const std::string& label);
  void close_window(const std::string& label);
  std::vector<Call> calls() const;
  // Waits until at least `count` calls were recorded; false after `limit`.
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const;
  // A window's page could not reach its server, as a toolkit reports it to
  // core()->on_unreachable; whether the shell sent the window elsewhere.
  bool page_unreachable(const std::string& label, const std::string& address);
  // The next create_window or set_menu fails with this text.
  void fail_next_create(std::string text);
  void fail_next_menu(std::string text);

 private:
  std::shared_ptr<toolkit::Core> core_;
};

}  // namespace quelmar::testing
