/*
 * Checks how key presses are turned into actions and how later reports of a key are matched to
 * real presses. The decision tests pass a press and two flags, prevented and loader page, to
 * decide_key, which keeps no state between calls here. The PressedKeys tests use one object per
 * test and depend on call order: note records a press, take answers it once, and old entries give
 * way to newer ones.
 */
#include "pages/shell_keys.h"

#include <gtest/gtest.h>

namespace quelmar::pages {
namespace {

// Members are filled by position in the constants below, so their order matters: alt is {false,
// false, true} because it comes third.
struct Modifiers {
  bool control = false, shift = false, alt = false;
};
constexpr Modifiers none{}, ctrl{true}, ctrl_shift{true, true}, alt{false, false, true}, shift{false, true},
    ctrl_alt{true, false, true};

// Passes the modifiers by position as control, shift, alt. Swapping two of these bools would still
// compile and would quietly test other combinations.
KeyPress press(Key key, Modifiers m) { return {key, m.control, m.shift, m.alt}; }

// One row gives the answer for an unprevented key away from the loader page; the prevented answer
// is the same for each row, so it has no column.
struct Case {
  const char* name;
  Key key;
  Modifiers modifiers;
  KeyAction left_alone;  // what the shell does when the page did not prevent the key
};

// Each key the shell acts on, its near misses, and the keys it keeps from
// the browser; a prevented key is always the page's.
const Case kCases[] = {
    {"Ctrl+=", Key::Plus, ctrl, KeyAction::ZoomIn},
    {"Ctrl++ (Shift+=)", Key::Plus, ctrl_shift, KeyAction::ZoomIn},
    {"Ctrl+-", Key::Minus, ctrl, KeyAction::ZoomOut},
    {"Ctrl+_", Key::Minus, ctrl_shift, KeyAction::ZoomOut},
    {"Ctrl+0", Key::Zero, ctrl, KeyAction::ZoomReset},
    {"Ctrl+Shift+0", Key::Zero, ctrl_shift, KeyAction::LeaveToPage},
    {"= typed", Key::Plus, none, KeyAction::LeaveToPage},
    {"- typed", Key::Minus, shift, KeyAction::LeaveToPage},
    {"0 typed", Key::Zero, none, KeyAction::LeaveToPage},
    {"Ctrl+Alt+- (AltGr)", Key::Minus, ctrl_alt, KeyAction::LeaveToPage},
    {"F5", Key::F5, none, KeyAction::Reload},
    {"Ctrl+R", Key::R, ctrl, KeyAction::Reload},
    {"Ctrl+Shift+R", Key::R, ctrl_shift, KeyAction::ReloadBypassingCache},
    {"r typed", Key::R, none, KeyAction::LeaveToPage},
    {"Alt+R", Key::R, alt, KeyAction::LeaveToPage},
    {"Shift+F5", Key::F5, shift, KeyAction::LeaveToPage},
    {"Alt+Left", Key::Left, alt, KeyAction::Nothing},
    {"Alt+Right", Key::Right, alt, KeyAction::Nothing},
    {"Left", Key::Left, none, KeyAction::LeaveToPage},
    {"Ctrl+Left (word left)", Key::Left, ctrl, KeyAction::LeaveToPage},
    {"Backspace", Key::Backspace, none, KeyAction::Nothing},
    {"Shift+Backspace", Key::Backspace, shift, KeyAction::Nothing},
    {"Ctrl+Backspace (word back)", Key::Backspace, ctrl, KeyAction::LeaveToPage},
    {"browser Back key", Key::BrowserBack, none, KeyAction::Nothing},
    {"browser Forward key", Key::BrowserForward, none, KeyAction::Nothing},
    {"Ctrl+P", Key::P, ctrl, KeyAction::Nothing},
    {"Ctrl+F", Key::F, ctrl, KeyAction::Nothing},
    {"Ctrl+Shift+F", Key::F, ctrl_shift, KeyAction::LeaveToPage},
    {"p typed", Key::P, none, KeyAction::LeaveToPage},
    {"Ctrl+A", Key::Other, ctrl, KeyAction::LeaveToPage},
};

TEST(ShellKeys, KeysThePageLeftAloneAreTheShellsAndPreventedOnesThePages) {
  for (const Case& c : kCases) {
    EXPECT_EQ(decide_key(press(c.key, c.modifiers), false, false), c.left_alone) << c.name;
    // Prevention wins even in rows whose own answer is Nothing, such as Ctrl+P: the shell then
    // neither acts on the key nor swallows it.
    EXPECT_EQ(decide_key(press(c.key, c.modifiers), true, false), KeyAction::LeaveToPage) << c.name << ", prevented";
  }
}

TEST(ShellKeys, OnTheLoaderPageReloadKeysDoNothingAndZoomStillActs) {
  // Nothing differs from LeaveToPage here: the reload key is still kept from the browser, which
  // could otherwise reload by itself.
  EXPECT_EQ(decide_key(press(Key::F5, none), false, true), KeyAction::Nothing);
  EXPECT_EQ(decide_key(press(Key::R, ctrl), false, true), KeyAction::Nothing);
  EXPECT_EQ(decide_key(press(Key::R, ctrl_shift), false, true), KeyAction::Nothing);
  EXPECT_EQ(decide_key(press(Key::Minus, ctrl), false, true), KeyAction::ZoomOut);
  // The prevented flag outranks the loader flag, so the same F5 that gave Nothing above now goes
  // to the page.
  EXPECT_EQ(decide_key(press(Key::F5, none), true, true), KeyAction::LeaveToPage);
}

TEST(PressedKeys, OnlyPressesNotedAndNotYetTakenAreAnswered) {
  PressedKeys pressed;
  const KeyPress minus = press(Key::Minus, ctrl), zero = press(Key::Zero, ctrl);
  EXPECT_FALSE(pressed.take(minus));  // a report with no key behind it
  pressed.note(minus);
  pressed.note(minus);  // auto-repeat: two presses, two answers
  pressed.note(zero);
  // Modifiers are part of the match. A failed take must also leave the store as it was, since both
  // minus presses are still answered below.
  EXPECT_FALSE(pressed.take(press(Key::Minus, ctrl_shift)));  // another combination
  // Zero was noted last but is taken first, so reports need not arrive in the order of the
  // presses.
  EXPECT_TRUE(pressed.take(zero));
  EXPECT_TRUE(pressed.take(minus));
  EXPECT_TRUE(pressed.take(minus));
  EXPECT_FALSE(pressed.take(minus));
}

TEST(PressedKeys, PressesNeverReportedFallOutAsNewerComeSoNothingGrows) {
  PressedKeys pressed;
  const KeyPress minus = press(Key::Minus, ctrl), f5 = press(Key::F5, none);
  pressed.note(minus);  // never reported (a frame had the keyboard, say)
  // Exactly kKept newer presses are enough to push out the single older one.
  for (std::size_t i = 0; i < PressedKeys::kKept; ++i) pressed.note(f5);
  EXPECT_FALSE(pressed.take(minus));
  // All kKept newer presses must still be there, which shows that only the oldest entry was
  // dropped.
  for (std::size_t i = 0; i < PressedKeys::kKept; ++i) EXPECT_TRUE(pressed.take(f5)) << i;
  EXPECT_FALSE(pressed.take(f5));
}

}  // namespace
}  // namespace quelmar::pages
