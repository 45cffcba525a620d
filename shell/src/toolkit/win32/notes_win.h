#pragma once
// The shell's messages in a Win32 window (notes_win.cpp): what screen readers
// are told, through UI Automation's notification event, and the note, a
// toast at the bottom centre over the web view. Event-loop thread only.
#include <windows.h>

#include <string>

#include "common/result.h"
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

}  // namespace quelmar::toolkit
