#pragma once
// How often a page whose content process ended is loaded again by itself: a
// page that takes its process down at every load would otherwise be loaded
// for ever. Pure; the caller gives the time, so tests need no clock.
#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace quelmar::pages {

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kReloads = 3;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);

  // Whether `page` may be loaded again now, counting the reload when it may.
  // At most kReloads within any kWindow for the same page; once refused, the
  // page is refused until reset(), however long it waits.
  bool take(std::string_view page, Clock::time_point now);

  // The shell itself showed a page (a menu command): the count starts again.
  void reset();

 private:
  std::string page_;
  std::deque<Clock::time_point> recent_;
  bool spent_ = false;
};

}  // namespace quelmar::pages
