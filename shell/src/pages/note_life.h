#pragma once
// The life of a window's note (its toast over the page) and of what the
// window tells screen readers, decided once for every platform. One note
// shows at a time: a new one replaces it. It goes after kNoteTime, or later
// while the keyboard is in it (looked at again every kNoteLookAgain), or
// when its buttons close it; the keyboard it had goes back into the page.
// Tab leaving the page reaches a note that shows, and Tab leaving the note
// goes back into the page. Every text the window shows is told to screen
// readers, but only once its page exists: a text meant for a page the
// shell is loading (the loader page's) waits for that page to have loaded.
// Pure: the toolkit feeds in what happened and carries out the actions.
#include <chrono>
#include <string>
#include <vector>

namespace quelmar::pages {

inline constexpr std::chrono::milliseconds kNoteTime{10000};
inline constexpr std::chrono::milliseconds kNoteLookAgain{1000};

enum class NoteEvent {
  TimeUp,          // the timer last asked for has run out
  Closed,          // the note's Close button, or its action button (which then runs)
  PageTabbedOut,   // Tab (or Shift+Tab) left the page's last (first) element
  NoteTabbedOut,   // Tab (or Shift+Tab) left the note's last (first) button
  PageOnItsWay,    // the shell asked for a page: texts meant for the one
                   // before, still waiting, are dropped with it (not its note)
  PageExists,      // that page has loaded
};

struct NoteActions {
  bool draw = false;   // show the note given to show(), replacing the one shown
  bool hide = false;
  // Start (or restart) the note's one timer; zero: none.
  std::chrono::milliseconds timer{0};
  bool focus_note = false;  // the keyboard goes to the note's first (last) button
  bool focus_page = false;  // the keyboard goes back into the page
  std::vector<std::string> announce;  // told to screen readers now, in order
};

class NoteLife {
 public:
  // A note with `text` is to be shown. `keyboard_in_note`: whether the
  // keyboard is in the note shown now (it stays in the note then).
  NoteActions show(const std::string& text, bool keyboard_in_note);
  // A text the window shows elsewhere (on the loader page), to be told.
  NoteActions tell(const std::string& text);
  NoteActions on(NoteEvent event, bool keyboard_in_note);
  bool shown() const { return shown_; }

 private:
  struct Waiting {
    std::string text;
    bool note;  // a note's text, which outlives the page
  };
  NoteActions told(const std::string& text, bool note);
  bool shown_ = false;
  bool page_on_its_way_ = false;
  std::vector<Waiting> waiting_;  // told once the page exists
};

}  // namespace quelmar::pages
