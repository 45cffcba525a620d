#pragma once
// The app's own dialogs, built in memory: titled "Quelmar", in the system's
// dialog class, their text in the control a message box keeps it in (so
// that they read as a message box does, to a screen reader too).
#include <windows.h>

#include <cstddef>
#include <cwchar>
#include <initializer_list>
#include <vector>

namespace quelmar::toolkit {

inline constexpr wchar_t kTitle[] = L"Quelmar";
inline constexpr WORD kTextId = 0xFFFF;  // where a message box keeps its text, too

// Dialog templates are built in memory: WORD-aligned strings, DWORD-aligned items.
class DialogTemplate {
 public:
  DialogTemplate(short width, short height, std::size_t items) {
    align(4);
    DLGTEMPLATE head{};
    head.style = DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    head.cdit = static_cast<WORD>(items);
    head.cx = width;
    head.cy = height;
    add(&head, sizeof head);
    words({0, 0});  // no menu, the standard class
    text(kTitle);
    words({9});
    text(L"Segoe UI");
  }
  void item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD kind, const wchar_t* title) {
    align(4);
    DLGITEMTEMPLATE entry{};
    entry.style = style | WS_CHILD | WS_VISIBLE;
    entry.x = x;
    entry.y = y;
    entry.cx = cx;
    entry.cy = cy;
    entry.id = id;
    add(&entry, sizeof entry);
    words({0xFFFF, kind});
    text(title);
    words({0});  // no creation data
  }
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

 private:
  void add(const void* data, std::size_t size) {
    const auto* from = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), from, from + size);
  }
  void words(std::initializer_list<WORD> values) {
    for (WORD value : values) add(&value, sizeof value);
  }
  void text(const wchar_t* value) { add(value, (std::wcslen(value) + 1) * sizeof(wchar_t)); }
  void align(std::size_t to) {
    while (bytes_.size() % to) bytes_.push_back(0);
  }
  std::vector<unsigned char> bytes_;
};

// The procedure of a question whose safe answer is IDCANCEL: its default
// and focused button, so that Return and Escape both give it; IDOK or
// IDCANCEL ends the dialog with that answer.
inline INT_PTR CALLBACK cancel_by_default(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_INITDIALOG) {
    SendMessageW(dialog, DM_SETDEFID, IDCANCEL, 0);
    SetFocus(GetDlgItem(dialog, IDCANCEL));
    return FALSE;  // the focus is set
  }
  if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
    EndDialog(dialog, LOWORD(wparam));
    return TRUE;
  }
  return FALSE;
}

}  // namespace quelmar::toolkit
