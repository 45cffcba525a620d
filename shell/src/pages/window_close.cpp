#include "pages/window_close.h"

#include <utility>

namespace quelmar::pages {

CloseAction WindowClose::on(CloseEvent event) {
  if (stage_ == Stage::Closing) return CloseAction::Nothing;
  auto close = [this] {
    stage_ = Stage::Closing;  // for good: whatever waited goes with the window
    return CloseAction::CloseNow;
  };
  switch (event) {
    case CloseEvent::SessionEnded:
      return close();
    case CloseEvent::Requested:
      // A second request while the page or the user is asked changes nothing:
      // no second question, and no close behind the user's back.
      if (stage_ != Stage::Open) return CloseAction::Nothing;
      stage_ = Stage::AskingPage;
      return CloseAction::AskPage;
    case CloseEvent::QuestionShown:
      // A page's question outside a close (a reload) is the page's own matter.
      if (stage_ == Stage::AskingPage) stage_ = Stage::AskingUser;
      return CloseAction::Nothing;
    case CloseEvent::Stayed:
      if (stage_ == Stage::Open) return CloseAction::Nothing;
      stage_ = Stage::Open;
      return std::exchange(navigation_held_, false) ? CloseAction::Navigate : CloseAction::Nothing;
    case CloseEvent::Left:
      // Only a close the user asked for ends the window; a page cannot close
      // it on its own.
      return stage_ == Stage::Open ? CloseAction::Nothing : close();
    case CloseEvent::TimedOut:
      return stage_ == Stage::AskingPage ? close() : CloseAction::Nothing;
    case CloseEvent::ShellNavigation:
      if (stage_ == Stage::Open) return CloseAction::Navigate;
      // The runtime gives the page's one answer to the newest navigation, and
      // a load would run under the question: the page waits for the answer.
      if (stage_ != Stage::Closing) navigation_held_ = true;
      return CloseAction::Nothing;
  }
  return CloseAction::Nothing;
}

}  // namespace quelmar::pages
