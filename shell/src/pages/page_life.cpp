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

PageActions PageLife::to_shell(bool end_first) {
  probing_ = false;
  hung_ = false;
  shell_page_on_its_way_ = true;
  return {end_first ? PageActions::Load::EndThenShell : PageActions::Load::Shell, false, std::nullopt};
}

PageActions PageLife::shell_navigation() {
  recent_.clear();
  spent_ = false;
  reloading_ = false;
  // A hung process would hold the navigation, but the runtime's word may be
  // old (a busy page that came back is never said to have): the page is
  // asked first.
  if (!hung_) return to_shell(false);
  shell_page_on_its_way_ = false;
  probing_ = true;
  ++probe_;
  return {PageActions::Load::Probe, false, std::nullopt};
}

PageActions PageLife::probe_answered(unsigned probe) {
  if (!probing_ || probe != probe_) return {};
  return to_shell(false);
}

PageActions PageLife::probe_unanswered(unsigned probe) {
  if (!probing_ || probe != probe_) return {};
  return to_shell(true);
}

PageActions PageLife::process_ended(Clock::time_point now) {
  hung_ = false;
  // Ended while it was probed: the shell's page, in the new process.
  if (probing_) {
    PageActions actions = to_shell(false);
    actions.loader_background = true;
    return actions;
  }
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
  // the user is not waiting on a page they were using. Nor is it on its way
  // while a probe decides.
  if (!shell_page_on_its_way_) return {};
  if (!take(now)) return {PageActions::Load::Stay, false, PageNote::Left};
  hung_ = false;
  return {PageActions::Load::EndThenShell, false, std::nullopt};
}

void PageLife::responsive() { hung_ = false; }

void PageLife::committed() { shell_page_on_its_way_ = false; }

void PageLife::stayed() { shell_page_on_its_way_ = false; }

PageActions PageLife::loaded() {
  hung_ = false;
  shell_page_on_its_way_ = false;
  if (!std::exchange(reloading_, false)) return {};
  return {PageActions::Load::Stay, false, PageNote::Reloaded};
}

}  // namespace quelmar::pages
