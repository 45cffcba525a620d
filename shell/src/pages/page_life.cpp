#include "pages/page_life.h"

#include <utility>

namespace quelmar::pages {

std::string page_note_text(PageNote note) {
  switch (note) {
    case PageNote::Reloaded:
      return "This page stopped unexpectedly and was loaded again.";
    case PageNote::Left:
      return "This page stopped unexpectedly too often to be loaded again. Choose a page from the menu to load it.";
  }
  return {};
}

bool PageLife::take(Clock::time_point now) {
  if (spent_) return false;
  while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
  if (recent_.size() >= static_cast<std::size_t>(kReloads)) {
    spent_ = true;
    return false;
  }
  recent_.push_back(now);
  return true;
}

PageActions PageLife::shell_navigation() {
  recent_.clear();
  spent_ = false;
  reloading_ = false;
  shell_page_on_its_way_ = true;
  // A hung process would hold the navigation too.
  const bool hung = hung_;
  hung_ = false;
  return {hung ? PageActions::Load::EndThenShell : PageActions::Load::Shell, false, std::nullopt};
}

PageActions PageLife::process_ended(Clock::time_point now) {
  hung_ = false;
  if (!take(now)) {
    reloading_ = false;
    // Left, but not as a blank white window.
    return {PageActions::Load::Stay, true, PageNote::Left};
  }
  reloading_ = true;
  return {PageActions::Load::Reload, true, std::nullopt};
}

PageActions PageLife::unresponsive(Clock::time_point now) {
  hung_ = true;
  // Only the shell's own page, which never came, is worth a new process:
  // the user is not waiting on a page they were using.
  if (!shell_page_on_its_way_) return {};
  if (!take(now)) return {PageActions::Load::Stay, false, PageNote::Left};
  hung_ = false;
  return {PageActions::Load::EndThenShell, false, std::nullopt};
}

void PageLife::responsive() { hung_ = false; }

PageActions PageLife::loaded() {
  hung_ = false;
  shell_page_on_its_way_ = false;
  if (!std::exchange(reloading_, false)) return {};
  return {PageActions::Load::Stay, false, PageNote::Reloaded};
}

}  // namespace quelmar::pages
