#pragma once
// The life of a request to close the main window, decided once for every
// platform. A close the user asks for (the close button, Alt+F4, the window
// manager) first asks the page whether it may be left: a page whose
// `beforeunload` handler asks gets the app's leave question, and the window
// stays when the user stays. A page that does not answer in time (hung, or
// its process gone) does not hold the close; once the question is up, only
// the user's answer ends it. An end of the session closes without asking:
// nobody may be there to answer. While the page or the user is being asked,
// a page the shell asks for (the loader page once the engine stopped) waits
// for the answer: loading it would take the answer from the close. The
// user's staying then loads it; leaving closes without it. A close asked
// for while a leave question is already up (a reload asked it) joins that
// question rather than asking again: staying keeps the window, leaving
// closes it, and no time bound runs while the user decides. Pure: the
// toolkit feeds in what happened and carries out the action it gets back.
#include <chrono>

namespace quelmar::pages {

// How long the page may take to answer before the window closes without it.
inline constexpr std::chrono::milliseconds kPageAnswerBound{3000};

enum class CloseEvent {
  Requested,      // the user asked to close the window
  QuestionShown,  // a leave question is up, waiting for the user
  Stayed,         // the user chose to stay on the page
  LeaveChosen,    // the user chose to leave the page in a leave question
  Left,           // the page may be left: the user chose to, or it did not ask
  TimedOut,       // kPageAnswerBound passed since the page was asked
  SessionEnded,   // log-off, shutdown: closes without asking
  ShellNavigation,  // the shell asked for a page of its own in the window
};

enum class CloseAction {
  Nothing,
  AskPage,   // ask the page whether it may be left; time the answer
  CloseNow,  // close as an unasked close does: the engine is stopped in order
  Navigate,  // load the page the shell asked for last, now
};

class WindowClose {
 public:
  enum class Stage {
    Open,
    AskingPage,  // waiting for the page's answer, within kPageAnswerBound
    AskingUser,  // the leave question is up: only the user ends it
    Closing,
  };

  CloseAction on(CloseEvent event);
  Stage stage() const { return stage_; }

 private:
  Stage stage_ = Stage::Open;
  bool navigation_held_ = false;  // the shell's page waits for the answer
  bool question_up_ = false;      // a leave question waits for the user, whoever caused it
  bool joined_ = false;           // the close waits for a question it did not ask
};

}  // namespace quelmar::pages
