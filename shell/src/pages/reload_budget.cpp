/*
 * Counts reloads for one page at a time; a different page starts a fresh count.
 */
#include "pages/reload_budget.h"

namespace quelmar::pages {

bool ReloadBudget::take(std::string_view page, Clock::time_point now) {
  if (page != page_) {
    page_ = std::string(page);
    recent_.clear();
    spent_ = false;
  }
  if (spent_) return false;
  while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
  // After reloads at 0, 10 and 20 s, a request at 30 s is refused and spends the budget; had it
  // come at 60 s, the first would have dropped out and it would pass.
  if (recent_.size() >= static_cast<std::size_t>(kReloads)) {
    spent_ = true;
    return false;
  }
  recent_.push_back(now);
  return true;
}

void ReloadBudget::reset() {
  page_.clear();
  recent_.clear();
  spent_ = false;
}

}  // namespace quelmar::pages
