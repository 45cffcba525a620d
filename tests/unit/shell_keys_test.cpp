/*
 * Tests two parts of the shell's key handling: decide_key, which turns a key press and two flags
 * into a KeyAction, and PressedKeys, which holds presses until a report takes them. The first flag
 * says that the page prevented the key, the second that the loader page is showing. The
 * PressedKeys tests note presses and then take them, handing in the time as an argument, so an
 * hour or a millisecond can pass without any test sleeping.
 */
#include "pages/shell_keys.h"

#include <gtest/gtest.h>

namespace quelmar::pages {
namespace {

struct Modifiers {
  // The constants below fill these by position, so the order is part of their meaning: swapping
  // two of the bools would still compile and quietly turn ctrl_alt, {true, false, true}, into
  // another combination.
  bool control = false, shift = false, alt = false;
};
constexpr Modifiers none{}, ctrl{true}, ctrl_shift{true, true}, alt{false, false, true}, shift{false, true},
    ctrl_alt{true, false, true};

// Also filled by position: KeyPress takes the key, then control, shift and alt.
KeyPress press(Key key, Modifiers m) { return {key, m.control, m.shift, m.alt}; }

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

// Runs each row twice, so every action in the table is also shown to give way to a page that
// prevented the key. The last argument stays false because the loader page has rules of its own.
TEST(ShellKeys, KeysThePageLeftAloneAreTheShellsAndPreventedOnesThePages) {
  for (const Case& c : kCases) {
    EXPECT_EQ(decide_key(press(c.key, c.modifiers), false, false), c.left_alone) << c.name;
    EXPECT_EQ(decide_key(press(c.key, c.modifiers), true, false), KeyAction::LeaveToPage) << c.name << ", prevented";
  }
}

// The loader page turns both kinds of reload into Nothing rather than LeaveToPage, so the key does
// not reach the browser's own reload either.
TEST(ShellKeys, OnTheLoaderPageReloadKeysDoNothingAndZoomStillActs) {
  EXPECT_EQ(decide_key(press(Key::F5, none), false, true), KeyAction::Nothing);
  EXPECT_EQ(decide_key(press(Key::R, ctrl), false, true), KeyAction::Nothing);
  EXPECT_EQ(decide_key(press(Key::R, ctrl_shift), false, true), KeyAction::Nothing);
  EXPECT_EQ(decide_key(press(Key::Minus, ctrl), false, true), KeyAction::ZoomOut);
  // Prevention is decided before the loader rule: the same F5 that gives Nothing above is the
  // page's here.
  EXPECT_EQ(decide_key(press(Key::F5, none), true, true), KeyAction::LeaveToPage);
}

// Presses are counted, not merely remembered: two notes of Ctrl+- pay for exactly two takes, and
// the third fails.
TEST(PressedKeys, OnlyPressesNotedAndNotYetTakenAreAnswered) {
  PressedKeys pressed;
  // One instant serves for every note and take, so age plays no part in the result.
  const auto now = PressedKeys::Clock::now();
  const KeyPress minus = press(Key::Minus, ctrl), zero = press(Key::Zero, ctrl);
  EXPECT_FALSE(pressed.take(minus, now));  // a report with no key behind it
  pressed.note(minus, now);
  pressed.note(minus, now);  // auto-repeat: two presses, two answers
  pressed.note(zero, now);
  EXPECT_FALSE(pressed.take(press(Key::Minus, ctrl_shift), now));  // another combination
  // Zero was noted last and is taken first: a report need not come in the order of the presses.
  EXPECT_TRUE(pressed.take(zero, now));
  EXPECT_TRUE(pressed.take(minus, now));
  EXPECT_TRUE(pressed.take(minus, now));
  EXPECT_FALSE(pressed.take(minus, now));
}

// All presses share one instant here, so only the limit of kKept entries can push one out, not its
// age.
TEST(PressedKeys, PressesNeverReportedFallOutAsNewerComeSoNothingGrows) {
  PressedKeys pressed;
  const auto now = PressedKeys::Clock::now();
  const KeyPress minus = press(Key::Minus, ctrl), f5 = press(Key::F5, none);
  pressed.note(minus, now);  // never reported (a frame had the keyboard, say)
  // With the Ctrl+- press before them these make kKept + 1 presses, one more than is held, and the
  // oldest has to go.
  for (std::size_t i = 0; i < PressedKeys::kKept; ++i) pressed.note(f5, now);
  EXPECT_FALSE(pressed.take(minus, now));
  // All kKept newer presses are still there, so making room cost the oldest press and no other.
  for (std::size_t i = 0; i < PressedKeys::kKept; ++i) EXPECT_TRUE(pressed.take(f5, now)) << i;
  EXPECT_FALSE(pressed.take(f5, now));
}

// A press whose report never came (typed in a frame, in an IME, in a
// document replaced before it could report) gives a later post of the
// page's nothing.
TEST(PressedKeys, APressUnreportedForASecondOrFromAnEarlierDocumentIsNoLongerAnswered) {
  using std::chrono::milliseconds;
  const KeyPress plus = press(Key::Plus, ctrl), f5 = press(Key::F5, none);
  const auto pressed_at = PressedKeys::Clock::now();
  struct Case {
    const char* story;
    milliseconds report_after;
    bool new_document;
    bool answered;
  };
  // The bound is inclusive: a report exactly kPressKept after the press is answered, one a
  // millisecond later is not. The last row is well within the bound and fails only because of
  // forget().
  const Case cases[] = {
      {"reported at once", milliseconds(5), false, true},
      {"reported within the bound", PressedKeys::kPressKept, false, true},
      {"a post just past the bound", PressedKeys::kPressKept + milliseconds(1), false, false},
      {"a post long after", milliseconds(60000), false, false},
      {"a post after the page's document changed", milliseconds(5), true, false},
  };
  for (const Case& c : cases) {
    // A new object for each row, so a press left untaken by one row cannot answer the next.
    PressedKeys pressed;
    pressed.note(plus, pressed_at);
    if (c.new_document) pressed.forget();
    EXPECT_EQ(pressed.take(plus, pressed_at + c.report_after), c.answered) << c.story;
  }
  // A stale press does not hide a fresh one behind it, and goes for good.
  PressedKeys pressed;
  pressed.note(plus, pressed_at);
  pressed.note(f5, pressed_at + milliseconds(1500));
  pressed.note(plus, pressed_at + milliseconds(1600));
  // By now the presses are 1700, 200 and 100 ms old. The first take is paid for by the 100 ms one;
  // the second finds only the 1700 ms one, which is past the bound.
  const auto later = pressed_at + milliseconds(1700);
  EXPECT_TRUE(pressed.take(plus, later));
  EXPECT_FALSE(pressed.take(plus, later));
  EXPECT_TRUE(pressed.take(f5, later));
}

}  // namespace
}  // namespace quelmar::pages
