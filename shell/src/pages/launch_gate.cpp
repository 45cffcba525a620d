/*
 * Admits a launch only for a gesture that counts, has not been used before and does not repeat the
 * last address within double_click_ms_.
 */
#include "pages/launch_gate.h"

#include <algorithm>

namespace quelmar::pages {

namespace {
constexpr std::size_t kGesturesKept = 16;
}

bool LaunchGate::admit(Gesture gesture, std::string_view address, std::int64_t now_ms) {
  if (!gesture.counts()) return false;
  if (std::find(used_.begin(), used_.end(), gesture.input) != used_.end()) return false;
  // A double-click is two gestures asking for the same thing.
  if (!last_address_.empty() && address == last_address_ && now_ms - last_at_ms_ < double_click_ms_) return false;
  // Reached only on admission, so refused repeats do not prolong that time.
  used_.push_back(gesture.input);
  if (used_.size() > kGesturesKept) used_.pop_front();
  last_address_ = address;
  last_at_ms_ = now_ms;
  return true;
}

}  // namespace quelmar::pages
