/*
 * Tests WindowClose as a state machine: each case feeds a list of CloseEvents to a new object
 * through on(), compares every returned CloseAction with the expected one, and at the end compares
 * stage(). An ordinary close starts with Requested, answered by AskPage, and then either Stayed
 * brings it back to Open or Left gives CloseNow and ends in Closing. TimedOut and SessionEnded can
 * end it with CloseNow too. Page answers and timeouts are plain events in the list, so their order
 * is exact.
 */
#include "pages/window_close.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quelmar::pages {
namespace {

using E = CloseEvent;
using A = CloseAction;
using S = WindowClose::Stage;

// Used only in failure messages. The switch has no default, so a compiler that warns about
// unhandled enumerators will point here when CloseEvent gains one.
std::string name(E event) {
  switch (event) {
    case E::Requested: return "requested";
    case E::QuestionShown: return "question shown";
    case E::Stayed: return "stayed";
    case E::LeaveChosen: return "leave chosen";
    case E::Left: return "left";
    case E::TimedOut: return "timed out";
    case E::SessionEnded: return "session ended";
    case E::ShellNavigation: return "shell navigation";
  }
  // Reached only by a value without a case above; without it such a value would run off the end of
  // the function, which is undefined behaviour.
  return "?";
}

// Whether a question was shown, and before or after the request, decides most cases. TimedOut
// closes only while the page has given no sign: after QuestionShown the user is deciding, and the
// same event gives Nothing. A question shown before Requested belongs to something else, such as a
// reload; the close then joins it, so Requested gives Nothing instead of AskPage.
TEST(WindowClose, EachCloseEndsAsThePageAndTheUserSay) {
  struct Case {
    const char* story;
    std::vector<std::pair<E, A>> steps;  // each event and the action it must give
    // The stage after the last step. It tells apart runs whose last action is the same: Nothing
    // ends one case in Open and another in AskingUser.
    S end;
  };
  // LeaveChosen depends on whose question it answers. For the close's own question it gives
  // Nothing and CloseNow waits for Left; for a joined question it gives CloseNow itself. A
  // ShellNavigation during a question or a pending close is held back: Stayed then gives Navigate,
  // once even if it was asked for twice, while a close that goes through drops it. In the case
  // that asks twice, the second Stayed gives Nothing because the first used the request up.
  const std::vector<Case> cases = {
      {"a page without a question closes at once once it agrees",
       {{E::Requested, A::AskPage}, {E::Left, A::CloseNow}},
       S::Closing},
      {"the user stays: the window and the page stay, the engine is not stopped",
       {{E::Requested, A::AskPage}, {E::QuestionShown, A::Nothing}, {E::Stayed, A::Nothing}},
       S::Open},
      {"the user leaves",
       {{E::Requested, A::AskPage}, {E::QuestionShown, A::Nothing}, {E::Left, A::CloseNow}},
       S::Closing},
      {"a page that never answers does not hold the close",
       {{E::Requested, A::AskPage}, {E::TimedOut, A::CloseNow}},
       S::Closing},
      {"the bound does not close behind a user who is being asked",
       {{E::Requested, A::AskPage}, {E::QuestionShown, A::Nothing}, {E::TimedOut, A::Nothing}},
       S::AskingUser},
      {"a second close while asking neither asks again nor closes",
       {{E::Requested, A::AskPage}, {E::Requested, A::Nothing}, {E::QuestionShown, A::Nothing},
        {E::Requested, A::Nothing}, {E::Stayed, A::Nothing}},
       S::Open},
      {"after staying, a later close asks again",
       {{E::Requested, A::AskPage}, {E::QuestionShown, A::Nothing}, {E::Stayed, A::Nothing},
        {E::Requested, A::AskPage}, {E::Left, A::CloseNow}},
       S::Closing},
      {"a bound from an earlier, answered request closes nothing",
       {{E::Requested, A::AskPage}, {E::QuestionShown, A::Nothing}, {E::Stayed, A::Nothing},
        {E::TimedOut, A::Nothing}},
       S::Open},
      {"the page alone cannot close the window",
       {{E::Left, A::Nothing}, {E::Stayed, A::Nothing}, {E::TimedOut, A::Nothing}},
       S::Open},
      {"a reload's question is not a close's",
       {{E::QuestionShown, A::Nothing}, {E::LeaveChosen, A::Nothing}, {E::Left, A::Nothing}},
       S::Open},
      {"the close's own question: leaving waits until the page has been left",
       {{E::Requested, A::AskPage}, {E::QuestionShown, A::Nothing}, {E::LeaveChosen, A::Nothing},
        {E::Left, A::CloseNow}},
       S::Closing},
      {"a close during a reload's question joins it: no second question, no bound, staying keeps the window",
       {{E::QuestionShown, A::Nothing}, {E::Requested, A::Nothing}, {E::TimedOut, A::Nothing},
        {E::Requested, A::Nothing}, {E::Stayed, A::Nothing}},
       S::Open},
      {"a close during a reload's question: leaving closes",
       {{E::QuestionShown, A::Nothing}, {E::Requested, A::Nothing}, {E::LeaveChosen, A::CloseNow}},
       S::Closing},
      {"after a joined question, a later close asks the page again",
       {{E::QuestionShown, A::Nothing}, {E::Requested, A::Nothing}, {E::Stayed, A::Nothing},
        {E::Requested, A::AskPage}, {E::TimedOut, A::CloseNow}},
       S::Closing},
      {"the shell's page waits for a reload's question: staying loads it",
       {{E::QuestionShown, A::Nothing}, {E::ShellNavigation, A::Nothing}, {E::Stayed, A::Navigate},
        {E::ShellNavigation, A::Navigate}},
       S::Open},
      {"the shell's page waits for a reload's question: leaving loads it after what was left for",
       {{E::QuestionShown, A::Nothing}, {E::ShellNavigation, A::Nothing}, {E::LeaveChosen, A::Navigate},
        {E::Stayed, A::Nothing}},
       S::Open},
      {"a close joining a question with the shell's page waiting: leaving closes without it",
       {{E::QuestionShown, A::Nothing}, {E::ShellNavigation, A::Nothing}, {E::Requested, A::Nothing},
        {E::LeaveChosen, A::CloseNow}},
       S::Closing},
      {"the session ends: closed without asking", {{E::SessionEnded, A::CloseNow}}, S::Closing},
      {"the session ends while the user is asked",
       {{E::Requested, A::AskPage}, {E::QuestionShown, A::Nothing}, {E::SessionEnded, A::CloseNow}},
       S::Closing},
      {"the shell's page loads at once when nobody is asked",
       {{E::ShellNavigation, A::Navigate}, {E::Requested, A::AskPage}, {E::Stayed, A::Nothing},
        {E::ShellNavigation, A::Navigate}},
       S::Open},
      {"the shell's page asked for during the question waits, and staying loads it once",
       {{E::Requested, A::AskPage}, {E::QuestionShown, A::Nothing}, {E::ShellNavigation, A::Nothing},
        {E::ShellNavigation, A::Nothing}, {E::Stayed, A::Navigate}, {E::Requested, A::AskPage},
        {E::Stayed, A::Nothing}},
       S::Open},
      {"the shell's page asked for before the page answered waits too",
       {{E::Requested, A::AskPage}, {E::ShellNavigation, A::Nothing}, {E::QuestionShown, A::Nothing},
        {E::Stayed, A::Navigate}},
       S::Open},
      {"leaving closes without the shell's waiting page",
       {{E::Requested, A::AskPage}, {E::QuestionShown, A::Nothing}, {E::ShellNavigation, A::Nothing},
        {E::Left, A::CloseNow}, {E::Stayed, A::Nothing}},
       S::Closing},
      {"a page that never answers: the close goes on without the shell's waiting page",
       {{E::Requested, A::AskPage}, {E::ShellNavigation, A::Nothing}, {E::TimedOut, A::CloseNow}},
       S::Closing},
      {"the session ends with the shell's page waiting",
       {{E::Requested, A::AskPage}, {E::ShellNavigation, A::Nothing}, {E::SessionEnded, A::CloseNow}},
       S::Closing},
      {"nothing loads in a window that is closing",
       {{E::Requested, A::AskPage}, {E::Left, A::CloseNow}, {E::ShellNavigation, A::Nothing}},
       S::Closing},
      {"closing happens once",
       {{E::Requested, A::AskPage}, {E::Left, A::CloseNow}, {E::Left, A::Nothing}, {E::TimedOut, A::Nothing},
        {E::SessionEnded, A::Nothing}, {E::Requested, A::Nothing}},
       S::Closing},
  };
  for (const Case& c : cases) {
    // A new object for each case, since Closing is final and would make every later case fail.
    WindowClose close;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // A mismatch does not stop the case, so one wrong transition may also show up in the steps
      // after it; the first step reported is the one to look at.
      EXPECT_EQ(close.on(c.steps[i].first), c.steps[i].second)
          << c.story << ": step " << i << " (" << name(c.steps[i].first) << ")";
    }
    EXPECT_EQ(close.stage(), c.end) << c.story;
  }
}

}  // namespace
}  // namespace quelmar::pages
