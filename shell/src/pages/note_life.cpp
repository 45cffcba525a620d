#include "pages/note_life.h"

#include <utility>
#include <vector>

namespace quelmar::pages {

NoteActions NoteLife::told(const std::string& text, bool note) {
  NoteActions actions;
  if (page_on_its_way_) {
    waiting_.push_back({text, note});
  } else {
    actions.announce.push_back(text);
  }
  return actions;
}

NoteActions NoteLife::show(const std::string& text, bool keyboard_in_note) {
  NoteActions actions = told(text, true);
  actions.draw = true;
  actions.timer = kNoteTime;
  // The replaced note's button may be gone from the new one: the keyboard
  // the user had there stays in the note rather than going nowhere.
  actions.focus_note = shown_ && keyboard_in_note;
  shown_ = true;
  return actions;
}

NoteActions NoteLife::tell(const std::string& text) { return told(text, false); }

NoteActions NoteLife::on(NoteEvent event, bool keyboard_in_note) {
  NoteActions actions;
  switch (event) {
    case NoteEvent::TimeUp:
      if (!shown_) break;
      if (keyboard_in_note) {
        actions.timer = kNoteLookAgain;  // the user is reading it, or about to press
        break;
      }
      shown_ = false;
      actions.hide = true;
      break;
    case NoteEvent::Closed:
      if (!shown_) break;
      shown_ = false;
      actions.hide = true;
      actions.focus_page = keyboard_in_note;
      break;
    case NoteEvent::PageTabbedOut:
      actions.focus_note = shown_;
      break;
    case NoteEvent::NoteTabbedOut:
      actions.focus_page = true;
      break;
    case NoteEvent::PageOnItsWay:
      page_on_its_way_ = true;
      std::erase_if(waiting_, [](const Waiting& waiting) { return !waiting.note; });
      break;
    case NoteEvent::PageExists:
      page_on_its_way_ = false;
      for (auto& waiting : std::exchange(waiting_, {})) actions.announce.push_back(std::move(waiting.text));
      break;
  }
  return actions;
}

}  // namespace quelmar::pages
