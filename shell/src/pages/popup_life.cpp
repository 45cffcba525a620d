/*
 * Takes each hidden pop-up from Waiting through Fetching to Downloading, or ends it early, and
 * answers every event with a step for the toolkit. new_window() creates the entry, navigation()
 * and response() move it on, and the paths that end it go through gone(), which erases it and asks
 * for the close. Launches share gate_, and refusal notes share told_for_input_, across all
 * pop-ups. An event for an unknown id or an unfitting stage changes nothing.
 */
#include "pages/popup_life.h"

#include <algorithm>
#include <utility>

#include "pages/page_rules.h"

namespace quelmar::pages {

namespace {

PopupStep refuse() { return {}; }

PopupStep answered(PopupStep::Answer answer) {
  PopupStep step;
  step.answer = answer;
  return step;
}

PopupStep allow() { return answered(PopupStep::Answer::Allow); }

}  // namespace

// The pointer is into popups_, so it dangles once gone() erases; callers copy the gesture out
// first.
PopupLife::Popup* PopupLife::find(PopupId popup) {
  const auto found = std::find_if(popups_.begin(), popups_.end(), [&](const Popup& p) { return p.id == popup; });
  return found == popups_.end() ? nullptr : &*found;
}

std::optional<std::string> PopupLife::refusal(const Gesture& gesture) {
  // Stores the new input and compares the old one in a single step: inputs 7, 7, 8 give a note,
  // nothing, a note.
  if (std::exchange(told_for_input_, gesture.input) == gesture.input) return std::nullopt;
  return "This page tried to open another window; it was not opened.";
}

PopupStep PopupLife::new_window(std::string_view address, Gesture gesture, std::int64_t now_ms) {
  PopupStep step;
  // An address that is not blank never gets a view: the answer stays Refuse, and at most the
  // address is launched.
  if (!is_blank_address(address)) {
    if (decide_new_window(address, gesture.user) == NewWindow::OpenInDefaultBrowser &&
        gate_.admit(gesture, address, now_ms)) {
      step.launch = std::string(address);
    }
    return step;
  }
  if (!gesture.counts()) return step;
  // A click handler may ask again and again within the one click, or
  // clicks may come faster than pop-ups go: only the first, and a few.
  if (gesture.input == opened_for_input_ || popups_.size() >= timing_.most_alive) {
    step.tell = refusal(gesture);
    return step;
  }
  // Set only when a pop-up really opens, so a request turned away for too many alive does not use
  // up its gesture.
  opened_for_input_ = gesture.input;
  popups_.push_back({next_id_, gesture, Stage::Waiting, now_ms + timing_.wait_ms});
  step.answer = PopupStep::Answer::CreateHiddenView;
  step.popup = next_id_++;
  return step;
}

PopupStep PopupLife::navigation(PopupId popup, std::string_view address, bool redirected,
                                std::string_view trusted_origin, std::int64_t now_ms) {
  Popup* p = find(popup);
  if (!p) return refuse();
  const PopupAddress where = decide_popup_address(address, trusted_origin);
  // The stage and the deadline stay as they are, so loading the blank document buys no extra time.
  if (p->stage == Stage::Waiting && !redirected && is_blank_address(address)) return allow();  // its blank start
  // A redirect within the engine is part of the fetch; one out of it, and
  // the page's first address, go where a link would.
  if (p->stage == Stage::Fetching && redirected && where == PopupAddress::FetchFromEngine) return allow();
  if (p->stage == Stage::Waiting && !redirected && where == PopupAddress::FetchFromEngine) {
    p->stage = Stage::Fetching;
    p->deadline_ms = now_ms + timing_.fetch_ms;
    return allow();
  }
  // What is left for a pop-up that is downloading, or fetching without a redirect, is refused
  // while the pop-up itself lives on.
  if (!(p->stage == Stage::Waiting || (p->stage == Stage::Fetching && redirected))) return refuse();
  const Gesture gesture = p->gesture;
  // The answer stays Refuse: the hidden view does not load the address, even when it is launched
  // elsewhere.
  PopupStep step = gone(popup);
  if (where == PopupAddress::OpenInDefaultBrowser || where == PopupAddress::OpenInMailProgram) {
    if (gate_.admit(gesture, address, now_ms)) step.launch = std::string(address);
  } else if (where == PopupAddress::Nothing) {
    step.tell = refusal(gesture);  // a window that would go nowhere
  }
  return step;
}

PopupStep PopupLife::response(PopupId popup, bool download, std::string_view address, std::int64_t now_ms) {
  Popup* p = find(popup);
  if (!p || p->stage != Stage::Fetching) return refuse();
  if (download) {
    p->stage = Stage::Downloading;  // kept, whatever the time, until it ends
    return answered(PopupStep::Answer::Download);
  }
  // An engine page: for the browser, as any other page.
  const Gesture gesture = p->gesture;
  PopupStep step = gone(popup);
  if (gate_.admit(gesture, address, now_ms)) step.launch = std::string(address);
  return step;
}

// Downloading has no deadline, so this or gone() has to arrive for the entry to be freed.
PopupStep PopupLife::download_ended(PopupId popup) {
  const Popup* p = find(popup);
  return p && p->stage == Stage::Downloading ? gone(popup) : refuse();
}

PopupStep PopupLife::document_changed(PopupId popup, std::string_view address) {
  const Popup* p = find(popup);
  if (!p || p->stage != Stage::Waiting || address.empty() || is_blank_address(address)) return refuse();
  const Gesture gesture = p->gesture;
  PopupStep step = gone(popup);
  step.tell = refusal(gesture);
  return step;
}

PopupStep PopupLife::fetch_failed(PopupId popup) {
  const Popup* p = find(popup);
  return p && p->stage == Stage::Fetching ? gone(popup) : refuse();
}

// Harmless for an id already erased: close stays false.
PopupStep PopupLife::gone(PopupId popup) {
  PopupStep step;
  const auto erased = std::erase_if(popups_, [&](const Popup& p) { return p.id == popup; });
  step.close = erased > 0;
  return step;
}

// A deadline counts as reached at its exact millisecond, so a call at next_deadline() does end
// that pop-up. Several unsent ones share a single note.
PopupsExpired PopupLife::expire(std::int64_t now_ms) {
  PopupsExpired expired;
  for (const Popup& p : popups_) {
    if (p.stage == Stage::Downloading || now_ms < p.deadline_ms) continue;
    expired.ended.push_back(p.id);
    // Never sent: whatever the page wrote into it, nobody saw it.
    if (p.stage == Stage::Waiting && !expired.tell) expired.tell = refusal(p.gesture);
  }
  // Erased only after the loop above, which would otherwise walk a vector that is changing.
  for (PopupId id : expired.ended) gone(id);
  return expired;
}

// Empty when there are no pop-ups or all are downloading. Deadlines of 11000 and 121000 give
// 11000.
std::optional<std::int64_t> PopupLife::next_deadline() const {
  std::optional<std::int64_t> next;
  for (const Popup& p : popups_) {
    if (p.stage != Stage::Downloading && (!next || p.deadline_ms < *next)) next = p.deadline_ms;
  }
  return next;
}

}  // namespace quelmar::pages
