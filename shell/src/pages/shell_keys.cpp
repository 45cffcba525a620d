/*
 * Maps a key press to the shell's action and matches a page's late report to a press that was
 * really made. The mapping holds no state. The noted presses share one fixed array, oldest first
 * in its first count_ slots, and nothing here locks it.
 */
#include "pages/shell_keys.h"

#include <algorithm>

namespace quelmar::pages {

namespace {

// What the key would do were the page to leave it.
KeyAction shell_use(KeyPress press) {
  const bool plain = !press.control && !press.shift && !press.alt;
  // AltGr arrives as Control plus Alt on Windows; without the Alt test, typing with it could zoom
  // or reload.
  const bool control = press.control && !press.alt;  // Shift or not
  const bool control_only = control && !press.shift;
  switch (press.key) {
    case Key::F5:
      return plain ? KeyAction::Reload : KeyAction::LeaveToPage;
    case Key::R:
      if (!control) return KeyAction::LeaveToPage;
      return press.shift ? KeyAction::ReloadBypassingCache : KeyAction::Reload;
    case Key::Plus:
      return control ? KeyAction::ZoomIn : KeyAction::LeaveToPage;
    case Key::Minus:
      return control ? KeyAction::ZoomOut : KeyAction::LeaveToPage;
    case Key::Zero:
      return control_only ? KeyAction::ZoomReset : KeyAction::LeaveToPage;
    // History would lead back to the loader page.
    case Key::Left:
    case Key::Right:
      return press.alt && !press.control && !press.shift ? KeyAction::Nothing : KeyAction::LeaveToPage;
    case Key::Backspace:
      return !press.control && !press.alt ? KeyAction::Nothing : KeyAction::LeaveToPage;
    case Key::BrowserBack:
    case Key::BrowserForward:
      return KeyAction::Nothing;
    // Printing the whole view or searching it belongs to a browser.
    case Key::P:
    case Key::F:
      return control_only ? KeyAction::Nothing : KeyAction::LeaveToPage;
    case Key::Other:
      break;
  }
  return KeyAction::LeaveToPage;
}

}  // namespace

KeyAction decide_key(KeyPress press, bool page_prevented, bool on_builtin_page) {
  if (page_prevented) return KeyAction::LeaveToPage;
  const KeyAction action = shell_use(press);
  // Nothing rather than LeaveToPage, which would let the key go on and perhaps reload anyway. Zoom
  // still works here.
  if (on_builtin_page && (action == KeyAction::Reload || action == KeyAction::ReloadBypassingCache)) {
    return KeyAction::Nothing;
  }
  return action;
}

void PressedKeys::note(KeyPress press, Clock::time_point now) {
  // When full, the ninth press pushes out the oldest: slots 1 to 7 move to 0 to 6, and the new one
  // lands in 7.
  if (count_ == kKept) {
    std::move(presses_.begin() + 1, presses_.end(), presses_.begin());
    --count_;
  }
  presses_[count_++] = Noted{press, now};
}

bool PressedKeys::take(KeyPress press, Clock::time_point now) {
  // Too old to be reported now; noted in order, so the old ones lead.
  const auto fresh = std::find_if(presses_.begin(), presses_.begin() + static_cast<std::ptrdiff_t>(count_),
                                  [now](const Noted& noted) { return now - noted.at <= kPressKept; });
  // With presses at 0, 400 and 900 ms and now at 1200, only the first is over 1000 ms old, so
  // count_ drops from 3 to 2.
  if (const auto stale = static_cast<std::size_t>(fresh - presses_.begin()); stale > 0) {
    std::move(fresh, presses_.begin() + static_cast<std::ptrdiff_t>(count_), presses_.begin());
    count_ -= stale;
  }
  const auto end = presses_.begin() + static_cast<std::ptrdiff_t>(count_);
  const auto found =
      std::find_if(presses_.begin(), end, [press](const Noted& noted) { return noted.press == press; });
  if (found == end) return false;
  // Closing the gap keeps the time order that the age search relies on.
  std::move(found + 1, end, found);
  --count_;
  return true;
}

}  // namespace quelmar::pages
