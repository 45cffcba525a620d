#pragma once
// The shell's own message over a window's page: a short text, perhaps one
// button, at most one at a time per window. Each toolkit shows it as a small
// toast at the bottom centre of the page, which covers as little of the page
// as it can and takes no click outside itself, and tells screen readers its
// text when it appears (toolkit/gtk/notes_gtk.cpp, toolkit/win32/notes_win.cpp).
#include <functional>
#include <optional>
#include <string>

namespace quelmar::toolkit {

struct NoteAction {
  std::string label;            // the button's text, e.g. "Open Folder"
  std::function<void()> run;    // on the event-loop thread; the note then goes
};

struct Note {
  std::string text;
  // A failure looks apart from a plain outcome, whatever the theme.
  bool failure = false;
  std::optional<NoteAction> action;
  // More than the text says (a saved file's whole path), shown on hover.
  std::string detail;
};

}  // namespace quelmar::toolkit
