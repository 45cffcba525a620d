// The shell's messages in a Win32 window. Screen readers hear them through UI
// Automation's UiaRaiseNotificationEvent on the window's host provider. It is
// looked up at run time (mingw-w64 has no import for it, and systems before
// Windows 10 1709 lack it), from beside the executable first, as the WebView2
// loader is, then from the system folder.
//
// The note is a child window laid over the web view at the bottom centre,
// sized to its text: it takes no click outside itself. When it goes, what
// the window tells and where the keyboard goes are the note's life's to say
// (pages/note_life.h): the window keeps one life, in its note window, made
// hidden when first needed.
#include <windows.h>
#include <oleauto.h>
#include <uiautomationcore.h>
#include <wrl/client.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "common/utf16_win.h"
#include "pages/note_life.h"
#include "toolkit/win32/notes_win.h"
#include "toolkit/win32/owners_win.h"
#include "toolkit/win32/platform_win.h"

namespace quelmar::toolkit {

namespace {

// UIAutomationCoreApi.h's NotificationKind_Other and
// NotificationProcessing_ImportantMostRecent.
constexpr int kNotificationOther = 4;
constexpr int kImportantMostRecent = 1;

using HostProviderFromHwnd = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);
using RaiseNotificationEvent = HRESULT(WINAPI*)(IRawElementProviderSimple*, int, int, BSTR, BSTR);

// Either pointer stays null when the library or that export is missing, so announce() tests both
// before it calls either.
struct Automation {
  HostProviderFromHwnd host = nullptr;
  RaiseNotificationEvent raise = nullptr;
};

// The lookup runs once, on the first call, and later calls reuse its result, a failed one
// included. The module is never freed, which keeps the two function pointers valid.
const Automation& automation() {
  static const Automation found = [] {
    Automation api;
    HMODULE module = LoadLibraryExW(L"uiautomationcore.dll", nullptr,
                                    LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return api;
    // The exports' documented signatures; GetProcAddress knows only FARPROC.
    api.host = reinterpret_cast<HostProviderFromHwnd>(
        reinterpret_cast<void*>(GetProcAddress(module, "UiaHostProviderFromHwnd")));
    api.raise = reinterpret_cast<RaiseNotificationEvent>(
        reinterpret_cast<void*>(GetProcAddress(module, "UiaRaiseNotificationEvent")));
    return api;
  }();
  return found;
}

// A BSTR comes from its own allocator, so it has to go back through SysFreeString rather than
// delete or free.
struct StringFreer {
  void operator()(BSTR text) const { SysFreeString(text); }
};
using UniqueString = std::unique_ptr<OLECHAR, StringFreer>;

constexpr wchar_t kNoteClass[] = L"QuelmarNote";
constexpr UINT_PTR kNoteTimer = 1;
constexpr int kActionButton = 1;
constexpr int kCloseButton = 2;
constexpr int kMargin = 16;    // from the window's edges, logical pixels
constexpr int kPadding = 10;   // inside the note
constexpr int kMaxWidth = 560;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 26;

// A note's state, owned by its window (deleted at WM_NCDESTROY).
struct NoteState {
  pages::NoteLife life;
  Note note;
  UniqueBrush plain{CreateSolidBrush(RGB(0xd7, 0xe8, 0xf7))};
  UniqueBrush failure{CreateSolidBrush(RGB(0xf7, 0xd4, 0xd4))};
  std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter> font;
  HWND action = nullptr;
  // Both buttons are child windows of the note and are destroyed along with it, so plain handles
  // are enough here.
  HWND close = nullptr;
};

// Null until make_note() has stored the pointer and again after WM_NCDESTROY. Messages sent while
// the window is being created therefore arrive without a state, and callers have to check.
NoteState* state_of(HWND note) { return reinterpret_cast<NoteState*>(GetWindowLongPtrW(note, GWLP_USERDATA)); }

// Looks among the direct children only, and finds a hidden note too. That is how one note window
// per parent is reused without a handle being kept anywhere.
HWND find_note(HWND parent) { return FindWindowExW(parent, nullptr, kNoteClass, nullptr); }

// 96 DPI is 100 %, so at 144 DPI the margin of 16 becomes 24 pixels.
int scaled(HWND window, int logical) { return MulDiv(logical, static_cast<int>(window_dpi(window)), 96); }

// Counts focus on either button as well, since those are children of the note.
bool has_focus(HWND note) {
  HWND focus = GetFocus();
  return focus && (focus == note || IsChild(note, focus));
}

// Carries out what the note's life asks for; the note itself is drawn by
// show_note. `backward`: the keyboard came by Shift+Tab.
void carry_out(HWND note, const pages::NoteActions& actions, bool backward = false) {
  NoteState* state = state_of(note);
  HWND parent = GetParent(note);
  if (!state) return;
  if (actions.hide) {
    KillTimer(note, kNoteTimer);
    ShowWindow(note, SW_HIDE);
    state->note.action.reset();
  }
  if (actions.timer.count()) SetTimer(note, kNoteTimer, static_cast<UINT>(actions.timer.count()), nullptr);
  if (actions.focus_note) SetFocus(state->note.action && !backward ? state->action : state->close);
  // The window hands the keyboard on to the page (its WM_SETFOCUS).
  if (actions.focus_page) SetFocus(parent);
  for (const auto& text : actions.announce) {
    announce(parent, text);
  }
}

// The text's width and height in the note, buttons beside it.
SIZE text_size(HWND note, NoteState& state, int width_limit) {
  HDC context = GetDC(note);
  HGDIOBJ old = SelectObject(context, state.font.get());
  RECT box{0, 0, width_limit, 0};
  const std::wstring text = to_utf16(state.note.text);
  // DT_CALCRECT draws nothing: it sets the box's height for the wrapped text and narrows its width
  // to short text, or widens it for a word longer than the limit. The note's font must be selected
  // first, or the measure would not fit what WM_PAINT draws. DT_NOPREFIX keeps an ampersand as a
  // character.
  DrawTextW(context, text.c_str(), -1, &box, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(context, old);
  ReleaseDC(note, context);
  return {box.right - box.left, box.bottom - box.top};
}

// Example at 96 DPI, client area 1000 by 700, with an action: the buttons take 2 * (96 + 10) =
// 212, available is 560, and text may be 328 wide. Text of 200 by 16 gives a note of 432 by 46 at
// x 284, y 638. Close then starts at 326 and the action at 220, which leaves the text its 200
// pixels between the paddings.
void layout(HWND note) {
  NoteState* state = state_of(note);
  HWND parent = GetParent(note);
  RECT client{};
  if (!state || !GetClientRect(parent, &client)) return;
  const int margin = scaled(parent, kMargin), padding = scaled(parent, kPadding);
  const int button_width = scaled(parent, kButtonWidth), button_height = scaled(parent, kButtonHeight);
  const int buttons = (state->note.action ? 2 : 1) * (button_width + padding);
  // Zero when the parent is narrower than its two margins. The floor of 40 in the next step still
  // gives the text a positive width to wrap in.
  const int available = std::max<int>(0, std::min<int>(client.right - 2 * margin, scaled(parent, kMaxWidth)));
  const SIZE text = text_size(note, *state, std::max(available - 2 * padding - buttons, 40));
  const int width = std::min<int>(available, text.cx + 2 * padding + buttons);
  const int height = std::max<int>(text.cy, button_height) + 2 * padding;
  const int x = (client.right - width) / 2, y = std::max<int>(0, client.bottom - margin - height);
  // HWND_TOP puts the note above its siblings, the web view among them, and SWP_NOACTIVATE leaves
  // activation where it is.
  SetWindowPos(note, HWND_TOP, x, y, width, height, SWP_NOACTIVATE);
  const int button_y = (height - button_height) / 2;
  int right = width - padding;
  MoveWindow(state->close, right - button_width, button_y, button_width, button_height, TRUE);
  right -= button_width + padding;
  MoveWindow(state->action, right - button_width, button_y, button_width, button_height, TRUE);
  ShowWindow(state->action, state->note.action ? SW_SHOWNA : SW_HIDE);
}

LRESULT CALLBACK note_procedure(HWND note, UINT message, WPARAM wparam, LPARAM lparam) {
  NoteState* state = state_of(note);
  switch (message) {
    case WM_ERASEBKGND:
      if (!state) break;
      {
        RECT area{};
        GetClientRect(note, &area);
        FillRect(reinterpret_cast<HDC>(wparam), &area,
                 state->note.failure ? state->failure.get() : state->plain.get());
      }
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC context = BeginPaint(note, &paint);
      if (state) {
        RECT area{};
        GetClientRect(note, &area);
        const int padding = scaled(note, kPadding);
        RECT action{};
        GetWindowRect(state->note.action ? state->action : state->close, &action);
        MapWindowPoints(nullptr, note, reinterpret_cast<POINT*>(&action), 2);
        RECT box{padding, padding, action.left - padding, area.bottom - padding};
        HGDIOBJ old = SelectObject(context, state->font.get());
        SetBkMode(context, TRANSPARENT);
        SetTextColor(context, state->note.failure ? RGB(0x5c, 0x10, 0x10) : RGB(0x10, 0x2a, 0x43));
        const std::wstring text = to_utf16(state->note.text);
        DrawTextW(context, text.c_str(), -1, &box, DT_WORDBREAK | DT_NOPREFIX | DT_VCENTER);
        SelectObject(context, old);
      }
      EndPaint(note, &paint);
      return 0;
    }
    case WM_COMMAND:
      if (state && HIWORD(wparam) == BN_CLICKED) {
        auto action = LOWORD(wparam) == kActionButton && state->note.action ? std::move(state->note.action->run)
                                                                             : std::function<void()>();
        carry_out(note, state->life.on(pages::NoteEvent::Closed, has_focus(note)));
        if (action) action();
      }
      return 0;
    case WM_TIMER:
      if (wparam != kNoteTimer || !state) break;
      KillTimer(note, kNoteTimer);  // the life asks for the next one, if any
      carry_out(note, state->life.on(pages::NoteEvent::TimeUp, has_focus(note)));
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(note, GWLP_USERDATA, 0);
      delete state;
      break;
  }
  return DefWindowProcW(note, message, wparam, lparam);
}

// The local pointer owns the state until the last step, so a failed window creation frees it.
// Returns null in that case.
HWND make_note(HWND parent) {
  auto state = std::make_unique<NoteState>();
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    state->font.reset(CreateFontIndirectW(&metrics.lfMessageFont));
  }
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE));
  HWND note = CreateWindowExW(0, kNoteClass, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0, parent,
                              nullptr, instance, nullptr);
  if (!note) return nullptr;
  const auto button = [&](const wchar_t* text, int id) {
    // For a child window the menu parameter carries the control id, which comes back in the low
    // word of WM_COMMAND's wParam.
    HWND made = CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0,
                                note, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (made && state->font) SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(state->font.get()), FALSE);
    return made;
  };
  state->action = button(L"", kActionButton);
  state->close = button(L"Close", kCloseButton);
  // Ownership passes to the window here; note_procedure deletes the state at WM_NCDESTROY.
  SetWindowLongPtrW(note, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.release()));
  return note;
}

// The window's note, made hidden the first time it is needed.
HWND note_of(HWND parent) {
  HWND window = find_note(parent);
  return window ? window : make_note(parent);
}

}  // namespace

void announce(HWND window, const std::string& text) {
  const Automation& api = automation();
  if (!api.host || !api.raise) return;
  Microsoft::WRL::ComPtr<IRawElementProviderSimple> provider;
  if (FAILED(api.host(window, &provider)) || !provider) return;
  const UniqueString display(SysAllocString(to_utf16(text).c_str()));
  const UniqueString activity(SysAllocString(L"com.quelmar.desktop.message"));
  if (!display || !activity) return;
  // The fixed activity id marks these messages as one kind, so with most-recent processing a newer
  // message can supersede one still waiting.
  api.raise(provider.Get(), kNotificationOther, kImportantMostRecent, display.get(), activity.get());
}

// Has to succeed before the first show_note(), which otherwise finds no class to create the note
// from and returns without showing or announcing anything.
Result<void> register_note_class(HINSTANCE instance) {
  WNDCLASSEXW note_class{};
  note_class.cbSize = sizeof note_class;
  note_class.lpfnWndProc = note_procedure;
  note_class.hInstance = instance;
  note_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  note_class.lpszClassName = kNoteClass;
  if (!RegisterClassExW(&note_class)) return fail("the note's window class could not be registered");
  return {};
}

void show_note(HWND parent, Note note) {
  HWND window = note_of(parent);
  NoteState* state = window ? state_of(window) : nullptr;
  if (!state) return;
  const bool focused = has_focus(window);
  const std::string text = note.text;
  state->note = std::move(note);
  // Its name is its text, for whoever reads the window's children.
  SetWindowTextW(window, to_utf16(text).c_str());
  if (state->note.action) SetWindowTextW(state->action, to_utf16(state->note.action->label).c_str());
  layout(window);
  ShowWindow(window, SW_SHOWNA);
  InvalidateRect(window, nullptr, TRUE);
  carry_out(window, state->life.show(text, focused));
}

void note_page_event(HWND parent, pages::NoteEvent event) {
  HWND window = note_of(parent);
  if (NoteState* state = window ? state_of(window) : nullptr) carry_out(window, state->life.on(event, has_focus(window)));
}

bool note_tabbed_into(HWND parent, bool backward) {
  HWND window = find_note(parent);
  NoteState* state = window ? state_of(window) : nullptr;
  if (!state) return false;
  const pages::NoteActions actions = state->life.on(pages::NoteEvent::PageTabbedOut, has_focus(window));
  carry_out(window, actions, backward);
  return actions.focus_note;
}

bool take_note_key(const MSG& message) {
  if (message.message != WM_KEYDOWN || (message.wParam != VK_TAB && message.wParam != VK_RETURN)) return false;
  HWND button = message.hwnd;
  HWND window = button ? GetParent(button) : nullptr;
  wchar_t name[32] = L"";
  if (!window || !GetClassNameW(window, name, 32) || std::wstring_view(name) != kNoteClass) return false;
  NoteState* state = state_of(window);
  if (!state) return false;
  if (message.wParam == VK_RETURN) {  // as a dialog's button takes it
    SendMessageW(button, BM_CLICK, 0, 0);
    return true;
  }
  // Between the note's buttons, and out of its last (first) into the page.
  const bool backward = GetKeyState(VK_SHIFT) < 0;
  const bool two = state->note.action.has_value();
  if (two && button == (backward ? state->close : state->action)) {
    SetFocus(backward ? state->action : state->close);
  } else {
    carry_out(window, state->life.on(pages::NoteEvent::NoteTabbedOut, true));
  }
  return true;
}

void place_note(HWND parent) {
  // A hidden note is skipped, as show_note() lays it out again anyway.
  if (HWND note = find_note(parent); note && IsWindowVisible(note)) layout(note);
}

void platform_announce(Core& core, const std::string& label, const std::string& text) {
  auto found = core.platform->windows.find(label);
  if (found == core.platform->windows.end()) return;
  HWND window = note_of(found->second.window.get());
  if (NoteState* state = window ? state_of(window) : nullptr) carry_out(window, state->life.tell(text));
}

}  // namespace quelmar::toolkit
