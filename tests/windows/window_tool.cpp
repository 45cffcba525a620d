// Pokes a running shell from outside, as another program would:
//   window_tool info                 client size and menu bar of "Quelmar"
//   window_tool frame                its frame, its monitor's work area and area, caption, menu bar
//                                    (menus of another process are readable
//                                    on Windows; under Wine only their presence)
//   window_tool close                posts WM_CLOSE to the main window
//   window_tool copydata <kind> <hex payload | null | repeat:<count>:<hex byte>>
//                                    WM_COPYDATA to the single-instance window
//                                    (repeat: that byte, that many times)
//   window_tool owner                the process id of the single-instance
//                                    window's owner, in hexadecimal
//   window_tool running <exe name>   whether such a process exists
//   window_tool dialog [cancel|return] [type <text>]
//                                    prints the text of the message box or
//                                    dialog titled "Quelmar", whether the
//                                    main window owns it, the text of its
//                                    field if it has one, and the texts of
//                                    its default button and of the control
//                                    with the focus; types <text> there and
//                                    presses OK (or Cancel, or Return as a
//                                    user would)
//   window_tool hold <title>         shows a window of its own until closed
//                                    (or 120 s), for a test to switch to
//   window_tool activate main|<title>  brings the main window (or the
//                                    window titled so) to the foreground
//   window_tool move <x> <y>         moves the main window
//   window_tool resize <w> <h>       asks for that outer size of the main window
//   window_tool show min|max|restore minimises, maximises or restores it
//   window_tool view                 its client size, and its child window (the
//                                    web view's): placement in the client
//                                    area, visibility, and whether the
//                                    window's thread has its keyboard focus
//                                    there ("view"), on the window itself or
//                                    elsewhere
//   window_tool note                 the shell's note over the view: its
//                                    placement in the client area, visibility,
//                                    text, buttons and the one with the
//                                    keyboard focus, or "note none"
//   window_tool dpi <dpi>            WM_DPICHANGED as a move to a monitor of
//                                    that scale sends it, suggesting the
//                                    client size scaled from the present DPI
//   window_tool balloon click|timeout  what the notification area tells the
//                                    shell's icon when the user clicks its
//                                    balloon, or when the balloon times out
//   window_tool active               whether the main window is the active
//                                    (foreground) one, and minimised
// Exit status 0 on success, 2 when the window is not there, 3 when it is
// not ready (or cannot be reached), 64 for a command it does not know; the
// tests take any other status for Wine's own failure to run the tool.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

HWND main_window() { return FindWindowW(L"QuelmarWindow", L"Quelmar"); }

std::wstring menu_text(HMENU menu, int position) {
  wchar_t text[256] = L"";
  GetMenuStringW(menu, position, text, 256, MF_BYPOSITION);
  return text;
}

void print_utf8(const char* prefix, const std::wstring& text) {
  char out[1024] = "";
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out, sizeof out, nullptr, nullptr);
  std::printf("%s %s\n", prefix, out);
}

int info() {
  HWND window = main_window();
  if (!window) return 2;
  RECT client{};
  GetClientRect(window, &client);
  std::printf("client %ld %ld\n", client.right - client.left, client.bottom - client.top);
  HMENU bar = GetMenu(window);
  std::printf("menu-bar %s\n", bar ? "yes" : "no");
  for (int i = 0; bar && i < GetMenuItemCount(bar); ++i) {
    print_utf8("submenu", menu_text(bar, i));
    HMENU popup = GetSubMenu(bar, i);
    for (int j = 0; popup && j < GetMenuItemCount(popup); ++j) print_utf8("item", menu_text(popup, j));
  }
  return 0;
}

// Where the window is against its monitor: its frame, the monitor's work
// area and whole area, whether it has a caption and a menu bar.
int frame() {
  HWND window = main_window();
  if (!window) return 2;
  RECT outer{};
  GetWindowRect(window, &outer);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  const auto print = [](const char* what, const RECT& rect) {
    std::printf("%s %ld %ld %ld %ld\n", what, rect.left, rect.top, rect.right, rect.bottom);
  };
  print("frame", outer);
  print("work", monitor.rcWork);
  print("monitor", monitor.rcMonitor);
  std::printf("caption %s\n", (GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION ? "yes" : "no");
  std::printf("menu-bar %s\n", GetMenu(window) ? "yes" : "no");
  return 0;
}

bool is_note(HWND window) {
  wchar_t name[64] = L"";
  GetClassNameW(window, name, 64);
  return std::wcscmp(name, L"QuelmarNote") == 0;
}

int note() {
  HWND window = main_window();
  if (!window) return 2;
  HWND found = FindWindowExW(window, nullptr, L"QuelmarNote", nullptr);
  if (!found) {
    std::printf("note none\n");
    return 0;
  }
  RECT client{}, placed{};
  GetClientRect(window, &client);
  GetWindowRect(found, &placed);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&placed), 2);
  std::printf("client %ld %ld\n", client.right, client.bottom);
  std::printf("note %ld %ld %ld %ld\n", placed.left, placed.top, placed.right, placed.bottom);
  std::printf("visible %s\n", IsWindowVisible(found) ? "yes" : "no");
  // Above the view: the first child in Z order.
  std::printf("top %s\n", GetWindow(window, GW_CHILD) == found ? "yes" : "no");
  wchar_t text[1024] = L"";
  GetWindowTextW(found, text, 1024);
  print_utf8("text", text);
  for (HWND button = GetWindow(found, GW_CHILD); button; button = GetWindow(button, GW_HWNDNEXT)) {
    if (!IsWindowVisible(button)) continue;
    GetWindowTextW(button, text, 1024);
    print_utf8("button", text);
  }
  GUITHREADINFO thread{};
  thread.cbSize = sizeof thread;
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread);
  if (thread.hwndFocus && IsChild(found, thread.hwndFocus)) {
    GetWindowTextW(thread.hwndFocus, text, 1024);
    print_utf8("focus", text);
  } else {
    std::printf("focus elsewhere\n");
  }
  return 0;
}

int view() {
  HWND window = main_window();
  if (!window) return 2;
  RECT client{};
  GetClientRect(window, &client);
  std::printf("client %ld %ld\n", client.right, client.bottom);
  // The first child that is not the shell's note.
  HWND child = GetWindow(window, GW_CHILD);
  while (child && is_note(child)) child = GetWindow(child, GW_HWNDNEXT);
  if (!child) {
    std::printf("view none\n");
    return 0;
  }
  RECT placed{};
  GetWindowRect(child, &placed);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&placed), 2);
  std::printf("view %ld %ld %ld %ld\n", placed.left, placed.top, placed.right, placed.bottom);
  std::printf("visible %s\n", IsWindowVisible(child) ? "yes" : "no");
  GUITHREADINFO thread{};
  thread.cbSize = sizeof thread;
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread);
  const HWND focus = thread.hwndFocus;
  std::printf("focus %s\n", focus == child ? "view" : focus == window ? "window" : focus ? "other" : "none");
  return 0;
}

// The message carries a pointer to the suggested frame, so the frame is put
// into the shell's own memory first.
int dpi_changed(UINT dpi) {
  HWND window = main_window();
  DWORD process_id = 0;
  if (!window || !GetWindowThreadProcessId(window, &process_id)) return 2;
  const UINT old_dpi = GetDpiForWindow(window);
  RECT frame{};
  GetWindowRect(window, &frame);
  RECT client{};
  GetClientRect(window, &client);
  RECT suggested{0, 0, MulDiv(client.right, dpi, old_dpi), MulDiv(client.bottom, dpi, old_dpi)};
  AdjustWindowRectExForDpi(&suggested, GetWindowLongW(window, GWL_STYLE), GetMenu(window) != nullptr,
                           GetWindowLongW(window, GWL_EXSTYLE), dpi);
  OffsetRect(&suggested, frame.left - suggested.left, frame.top - suggested.top);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, process_id);
  if (!process) return 3;
  void* remote = VirtualAllocEx(process, nullptr, sizeof suggested, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  const bool written = remote && WriteProcessMemory(process, remote, &suggested, sizeof suggested, nullptr);
  DWORD_PTR answer = 0;
  const bool sent = written && SendMessageTimeoutW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                                                   reinterpret_cast<LPARAM>(remote), SMTO_NORMAL, 10000, &answer);
  if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return sent ? 0 : 3;
}

int copydata(const wchar_t* kind, const wchar_t* hex) {
  HWND window = FindWindowW(L"com.quelmar.desktop-sic", L"com.quelmar.desktop-siw");
  if (!window) return 2;
  std::vector<char> bytes;
  const bool null_data = std::wcscmp(hex, L"null") == 0;
  const bool repeat = std::wcsncmp(hex, L"repeat:", 7) == 0;
  if (repeat) {
    wchar_t* rest = nullptr;
    const unsigned long count = std::wcstoul(hex + 7, &rest, 10);
    bytes.assign(count, static_cast<char>(std::wcstoul(rest + 1, nullptr, 16)));
  }
  for (std::size_t i = 0; !null_data && !repeat && hex[i] && hex[i + 1]; i += 2) {
    bytes.push_back(static_cast<char>(std::wcstoul(std::wstring(hex + i, 2).c_str(), nullptr, 16)));
  }
  COPYDATASTRUCT data{std::wcstoul(kind, nullptr, 10), static_cast<DWORD>(bytes.size()),
                      null_data ? nullptr : bytes.data()};
  DWORD_PTR answer = 0;
  const LRESULT sent = SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                           SMTO_NORMAL, 10000, &answer);
  std::printf("answer %lld sent %lld\n", static_cast<long long>(answer), static_cast<long long>(sent));
  return 0;
}

int owner() {
  HWND window = FindWindowW(L"com.quelmar.desktop-sic", L"com.quelmar.desktop-siw");
  DWORD process = 0;
  if (!window || !GetWindowThreadProcessId(window, &process)) return 2;
  std::printf("%08lx\n", static_cast<unsigned long>(process));
  return 0;
}

int running(const wchar_t* name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name) == 0) found = true;
  }
  CloseHandle(snapshot);
  std::printf("%s\n", found ? "yes" : "no");
  return 0;
}

// The message box of the running shell: its text, then OK pressed.
// Another process's control answers WM_GETTEXT, not GetWindowText.
std::wstring text_of(HWND control) {
  wchar_t text[1024] = L"";
  DWORD_PTR copied = 0;
  if (control) SendMessageTimeoutW(control, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000, &copied);
  return text;
}

enum class Answer { Ok, Cancel, Return };

int dialog(Answer answer, const wchar_t* typed) {
  HWND box = FindWindowW(L"#32770", L"Quelmar");
  if (!box) return 2;
  if (!IsWindowVisible(box)) return 3;  // still being made
  wchar_t text[4096] = L"";
  // The box's text control; a box still being made answers later.
  HWND label = GetDlgItem(box, 0xFFFF);
  DWORD_PTR copied = 0;
  if (!label || !SendMessageTimeoutW(label, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000,
                                     &copied)) {
    return 3;
  }
  print_utf8("text", text);
  std::printf("owner %s\n", GetWindow(box, GW_OWNER) == main_window() ? "main" : "other");
  if (HWND field = FindWindowExW(box, nullptr, L"Edit", nullptr)) {
    // Another process's field answers WM_GETTEXT, not GetWindowText.
    wchar_t value[4096] = L"";
    SendMessageTimeoutW(field, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(value), SMTO_NORMAL, 5000, &copied);
    print_utf8("field", value);
    if (typed) SendMessageTimeoutW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed), SMTO_NORMAL, 5000, &copied);
  }
  DWORD_PTR default_id = 0;
  SendMessageTimeoutW(box, DM_GETDEFID, 0, 0, SMTO_NORMAL, 5000, &default_id);
  if (HIWORD(default_id) == DC_HASDEFID) print_utf8("default", text_of(GetDlgItem(box, LOWORD(default_id))));
  GUITHREADINFO thread{};
  thread.cbSize = sizeof thread;
  GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &thread);
  print_utf8("focus", thread.hwndFocus && IsChild(box, thread.hwndFocus) ? text_of(thread.hwndFocus) : L"(none)");
  std::fflush(stdout);
  if (answer == Answer::Return) {
    // Through the dialog's own loop, as a key press comes.
    HWND target = thread.hwndFocus ? thread.hwndFocus : box;
    PostMessageW(target, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(target, WM_KEYUP, VK_RETURN, 0xC0000001);
  } else {
    PostMessageW(box, WM_COMMAND, answer == Answer::Cancel ? IDCANCEL : IDOK, 0);
  }
  return 0;
}

// The shell's icon's window receives its events as WM_APP + 1, the icon's id
// (1) and the event in the words of lParam (NOTIFYICON_VERSION_4).
int balloon(const std::wstring& what) {
  HWND icon = FindWindowExW(HWND_MESSAGE, nullptr, L"QuelmarNotifications", nullptr);
  if (!icon) return 2;
  const WORD event = what == L"click" ? NIN_BALLOONUSERCLICK : NIN_BALLOONTIMEOUT;
  return PostMessageW(icon, WM_APP + 1, 0, MAKELPARAM(event, 1)) ? 0 : 3;
}

int active() {
  HWND window = main_window();
  if (!window) return 2;
  std::printf("active %s\n", GetForegroundWindow() == window ? "main" : "other");
  std::printf("minimised %s\n", IsIconic(window) ? "yes" : "no");
  return 0;
}

int hold(const wchar_t* title) {
  HWND window = CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return 2;
  SetTimer(nullptr, 0, 120000, nullptr);
  MSG message{};
  while (IsWindow(window) && GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER) {
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring verb = argc > 1 ? argv[1] : L"";
  if (verb == L"info") return info();
  if (verb == L"frame") return frame();
  if (verb == L"close") {
    HWND window = main_window();
    return window && PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 2;
  }
  if (verb == L"copydata" && argc > 3) return copydata(argv[2], argv[3]);
  if (verb == L"owner") return owner();
  if (verb == L"running" && argc > 2) return running(argv[2]);
  if (verb == L"dialog") {
    Answer answer = Answer::Ok;
    const wchar_t* typed = nullptr;
    for (int i = 2; i < argc; ++i) {
      if (std::wstring(argv[i]) == L"cancel") answer = Answer::Cancel;
      if (std::wstring(argv[i]) == L"return") answer = Answer::Return;
      if (std::wstring(argv[i]) == L"type" && i + 1 < argc) typed = argv[++i];
    }
    return dialog(answer, typed);
  }
  if (verb == L"hold" && argc > 2) return hold(argv[2]);
  if ((verb == L"move" || verb == L"resize") && argc > 3) {
    HWND window = main_window();
    const int a = std::wcstol(argv[2], nullptr, 10), b = std::wcstol(argv[3], nullptr, 10);
    const UINT keep = verb == L"move" ? SWP_NOSIZE : SWP_NOMOVE;
    return window && SetWindowPos(window, nullptr, a, b, a, b, keep | SWP_NOZORDER | SWP_NOACTIVATE) ? 0 : 2;
  }
  if (verb == L"view") return view();
  if (verb == L"balloon" && argc > 2) return balloon(argv[2]);
  if (verb == L"active") return active();
  if (verb == L"note") return note();
  if (verb == L"dpi" && argc > 2) return dpi_changed(std::wcstoul(argv[2], nullptr, 10));
  if (verb == L"show" && argc > 2) {
    const std::wstring how = argv[2];
    const int command = how == L"min" ? SW_MINIMIZE : how == L"max" ? SW_MAXIMIZE : SW_RESTORE;
    HWND window = main_window();
    return window ? (ShowWindow(window, command), 0) : 2;
  }
  if (verb == L"activate" && argc > 2) {
    HWND window = std::wstring(argv[2]) == L"main" ? main_window() : FindWindowW(nullptr, argv[2]);
    return window && SetForegroundWindow(window) ? 0 : 2;
  }
  std::fprintf(stderr, "usage: window_tool info|frame|close|copydata <kind> <hex>|null|repeat:<n>:<byte>|owner|running <exe>|dialog [cancel|return] [type <text>]|hold <title>|activate main|<title>|move <x> <y>|resize <w> <h>|show min|max|restore|view|dpi <dpi>\n");
  return 64;
}
