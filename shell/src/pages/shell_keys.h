#pragma once
// The shell's own keys (zoom, reload, and the browser keys it keeps from
// acting) and what becomes of each press, decided once for every platform.
// A key goes to the page first: whatever the page's keydown prevented stays
// the page's, as a browser leaves it. Pure; the toolkits translate their
// key events into KeyPress and carry out the KeyAction.
#include <array>
#include <chrono>
#include <cstddef>

namespace quelmar::pages {

// The keys the rule knows; every other key is Other. Plus is the key of =
// and +, and the keypad's +; Minus that of - and _, and the keypad's -;
// Zero the digit row's and the keypad's 0.
enum class Key { Other, F5, R, Plus, Minus, Zero, Left, Right, Backspace, BrowserBack, BrowserForward, P, F };

struct KeyPress {
  Key key = Key::Other;
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool operator==(const KeyPress&) const = default;
};

enum class KeyAction {
  LeaveToPage,           // not the shell's key, or the page took it: the key goes on as it would
  Nothing,               // the shell's key, and it does nothing with it (history, print, find)
  ZoomIn,
  ZoomOut,
  ZoomReset,
  Reload,
  ReloadBypassingCache,
};

// What the shell does with a key press the page has seen. `page_prevented`:
// the page's keydown was defaultPrevented (or, where the toolkit cannot tell
// the two apart, the page's editing used the key). `on_builtin_page`: the
// loader page is shown, whose failure text a reload would wipe.
KeyAction decide_key(KeyPress press, bool page_prevented, bool on_builtin_page);

// Where the page's word on a key comes back after the key itself (a script
// in the page reporting whether its keydown was prevented), only keys the
// person pressed may be answered: a page cannot zoom or reload by a report
// alone. Keeps the last few presses that would act. A press whose report
// never comes (typed in a frame, in an IME, in a document that went
// meanwhile) must not wait for a page's later post: presses are kept for
// kPressKept only, and forgotten when the page's document changes.
class PressedKeys {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kKept = 8;
  // The report follows its key within milliseconds.
  static constexpr std::chrono::milliseconds kPressKept{1000};

  // A press of a key that acts when the page leaves it, at `now`.
  void note(KeyPress press, Clock::time_point now);
  // Whether `press` was noted within kPressKept before `now` and not yet
  // taken; takes the oldest such.
  bool take(KeyPress press, Clock::time_point now);
  // A new document: no report of an earlier one's keys can come any more.
  void forget() { count_ = 0; }

 private:
  struct Noted {
    KeyPress press;
    Clock::time_point at;
  };
  std::array<Noted, kKept> presses_{};
  std::size_t count_ = 0;
};

}  // namespace quelmar::pages
