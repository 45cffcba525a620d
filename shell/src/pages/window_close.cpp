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
      if (question_up_) {
        // The page is asking already: its answer is the close's. Asking the
        // page again would take that answer or stack a second question.
        stage_ = Stage::AskingUser;
        joined_ = true;
        return CloseAction::Nothing;
      }
      stage_ = Stage::AskingPage;
      return CloseAction::AskPage;
    case CloseEvent::QuestionShown:
      question_up_ = true;
      if (stage_ == Stage::AskingPage) stage_ = Stage::AskingUser;
      return CloseAction::Nothing;
    case CloseEvent::Stayed:
      question_up_ = false;
      joined_ = false;
      stage_ = Stage::Open;
      return std::exchange(navigation_held_, false) ? CloseAction::Navigate : CloseAction::Nothing;
    case CloseEvent::LeaveChosen:
      question_up_ = false;
      // The close's own question: the window goes once the page has been
      // left (Left). A question the close joined goes on to what asked it,
      // and the window closes now; outside a close, the shell's page that
      // waited comes after the navigation the user agreed to.
      if (std::exchange(joined_, false)) return close();
      if (stage_ == Stage::Open && std::exchange(navigation_held_, false)) return CloseAction::Navigate;
      return CloseAction::Nothing;
    case CloseEvent::Left:
      // Only a close the user asked for ends the window; a page cannot close
      // it on its own.
      return stage_ == Stage::Open ? CloseAction::Nothing : close();
    case CloseEvent::TimedOut:
      return stage_ == Stage::AskingPage ? close() : CloseAction::Nothing;
    case CloseEvent::ShellNavigation:
      if (stage_ == Stage::Open && !question_up_) return CloseAction::Navigate;
      // The runtime gives the page's one answer to the newest navigation, and
      // a load would run under the question: the page waits for the answer.
      navigation_held_ = true;
      return CloseAction::Nothing;
  }
  return CloseAction::Nothing;
}

}  // namespace quelmar::pages
