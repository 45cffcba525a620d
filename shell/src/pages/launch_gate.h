#pragma once
// Whether an address may leave for another program (the browser, the mail
// program) now: one launch per user gesture, whichever path asks (a link
// with a target, window.open, a pop-up sent somewhere, a followed mailto:
// link), and the same address asked again within the double-click time
// opens once. The toolkits number their input; this decides.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace quelmar::pages {

// The user input a request came from: `input` is the toolkit's number for
// the latest input it saw (0 before any), `user` whether the web view says
// the request came from the user. A gesture needs both.
struct Gesture {
  bool user = false;
  std::uint64_t input = 0;
  bool counts() const { return user && input != 0; }
};

class LaunchGate {
 public:
  explicit LaunchGate(std::int64_t double_click_ms = 500) : double_click_ms_(double_click_ms) {}

  // True when `address` may go now, `now_ms` on a steady clock; a true
  // answer uses the gesture up.
  bool admit(Gesture gesture, std::string_view address, std::int64_t now_ms);

 private:
  std::int64_t double_click_ms_;
  // The gestures that launched lately (a pop-up may be sent after a later
  // click has launched), a few at most.
  std::deque<std::uint64_t> used_;
  std::string last_address_;
  std::int64_t last_at_ms_ = 0;
};

}  // namespace quelmar::pages
