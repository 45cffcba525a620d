#pragma once
// The shell's messages in a Win32 window (notes_win.cpp): what screen readers
// are told, through UI Automation's notification event, and the note, a
// toast at the bottom centre over the web view. Event-loop thread only.
#include <windows.h>

#include <string>

#include "common/result.h"
#include "pages/note_life.h"
#include "toolkit/note.h"

namespace quelmar::toolkit {

// Tells screen readers `text` on behalf of `window`; nothing where the system
// has no notification event (before Windows 10 1709).
void announce(HWND window, const std::string& text);

Result<void> register_note_class(HINSTANCE instance);
// Shows `note` over `parent`'s client area, replacing the one shown, and
// announces it.
void show_note(HWND parent, Note note);
// Keeps the note at the bottom centre when `parent`'s size changed.
void place_note(HWND parent);
// What happened to `parent`'s page (the shell asked for one, it has loaded),
// for the note's life: what the window tells waits for the page.
void note_page_event(HWND parent, pages::NoteEvent event);
// Tab (Shift+Tab) left the page: true when the keyboard went to the note.
bool note_tabbed_into(HWND parent, bool backward);
// A key for one of the note's buttons, taken before it is dispatched: Tab
// and Shift+Tab between them and back into the page, Return presses one.
bool take_note_key(const MSG& message);

}  // namespace quelmar::toolkit
