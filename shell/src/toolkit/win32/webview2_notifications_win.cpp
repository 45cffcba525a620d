// The engine's notifications, shown by the shell as the app's own, as the
// notification life says (pages/permission_life.h): the runtime's
// NotificationReceived is always handled (its own notification would name
// the page's origin, not the app), and the page is told what became of each
// through ReportShown, ReportClicked and ReportClosed.
//
// - A notification is a balloon of the app's notification-area icon, with
//   the app's name and icon (Windows 10 and later show it as a toast of the
//   app's, kept in the action centre). The icon is added with the first
//   notification and removed when the view goes. The balloon shows the
//   latest one: a click on it is that one's click and brings the window
//   forward as a second start does; its timing out or dismissal is that
//   one's close; withdrawing it takes the balloon down. A silent
//   notification's balloon makes no sound; every other plays the system's
//   notification sound.
// - A notification shown while the window is not the active one flashes the
//   window's taskbar button until the window is activated (FLASHW_TIMERNOFG
//   stops it then, by itself); the life learns of the activation when the
//   next notification comes.
// - Each balloon and flash is also written to the debugger's output
//   ("Quelmar notification: ...", "Quelmar attention: ..."), what a support
//   request and the tests read.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <map>

#include "common/utf16_win.h"
#include "pages/permission_life.h"
#include "toolkit/win32/com_handler_win.h"
#include "toolkit/win32/owners_win.h"
#include "toolkit/win32/webview2_events_win.h"
#include "toolkit/win32/webview2_state_win.h"

// After the headers that define its types.
#include <shellapi.h>

namespace quelmar::toolkit {

using Microsoft::WRL::ComPtr;

namespace {

constexpr wchar_t kWindowClass[] = L"QuelmarNotifications";
constexpr UINT kIconMessage = WM_APP + 1;  // the icon's own window: no other WM_APP message comes there
constexpr UINT kIconId = 1;
constexpr UINT_PTR kRoomTimer = 1;  // a held notification waits for room
constexpr WORD kApplicationIcon = 32512;

using NotificationCloseRequested =
    ComHandler<ICoreWebView2NotificationCloseRequestedEventHandler,
               IID_ICoreWebView2NotificationCloseRequestedEventHandler, ICoreWebView2Notification*, IUnknown*>;
using NotificationReceived =
    ComHandler<ICoreWebView2NotificationReceivedEventHandler, IID_ICoreWebView2NotificationReceivedEventHandler,
               ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs*>;

struct Shown {
  ComPtr<ICoreWebView2Notification> notification;
  std::wstring title;
  std::wstring body;
  bool silent = false;
};

void trace(const wchar_t* format, ...) {
  wchar_t text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vswprintf(text, 1024, format, arguments);
  va_end(arguments);
  OutputDebugStringW(text);
}

std::wstring string_of(ICoreWebView2Notification& notification, HRESULT (STDMETHODCALLTYPE ICoreWebView2Notification::*get)(LPWSTR*)) {
  LPWSTR text = nullptr;
  std::wstring value = SUCCEEDED((notification.*get)(&text)) && text ? text : L"";
  CoTaskMemFree(text);
  return value;
}

HICON app_icon(int size_metric) {
  const int size = GetSystemMetrics(size_metric);
  // Shared: the system frees it with the module.
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kApplicationIcon), IMAGE_ICON,
                                       size, size, LR_SHARED));
}

}  // namespace

struct PageNotifications {
  WeakWebViewState weak;
  HWND parent = nullptr;
  pages::NotificationLife life;
  pages::NotificationId last_id = 0;
  std::map<pages::NotificationId, Shown> shown;
  UniqueWindow window;  // the icon's messages and the room timer
  bool icon_added = false;
  pages::NotificationId balloon = 0;  // the notification the balloon shows

  NOTIFYICONDATAW icon_data(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window.get();
    data.uID = kIconId;
    data.uFlags = flags;
    return data;
  }
  ~PageNotifications() {
    if (!icon_added) return;
    NOTIFYICONDATAW data = icon_data(0);
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
};

namespace {

void carry_out(PageNotifications& notifications, const pages::NotificationActions& actions);

// The app's icon in the notification area, for its balloons; false when the
// system has no notification area.
bool add_icon(PageNotifications& notifications) {
  if (notifications.icon_added) return true;
  NOTIFYICONDATAW data = notifications.icon_data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  data.uCallbackMessage = kIconMessage;
  data.hIcon = app_icon(SM_CXSMICON);
  std::wcsncpy(data.szTip, to_utf16(pages::kNotificationAppName).c_str(), std::size(data.szTip) - 1);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  data.uVersion = NOTIFYICON_VERSION_4;  // the balloon's events name themselves
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  notifications.icon_added = true;
  return true;
}

bool show_balloon(PageNotifications& notifications, pages::NotificationId id) {
  const Shown& shown = notifications.shown[id];
  NOTIFYICONDATAW data = notifications.icon_data(NIF_INFO);
  // A balloon needs a text: a notification with a title only is shown as
  // the app's, with that title as its text.
  const bool has_body = !shown.body.empty();
  const std::wstring title = has_body ? shown.title : to_utf16(pages::kNotificationAppName);
  const std::wstring text = has_body ? shown.body : shown.title.empty() ? L" " : shown.title;
  std::wcsncpy(data.szInfoTitle, title.c_str(), std::size(data.szInfoTitle) - 1);
  std::wcsncpy(data.szInfo, text.c_str(), std::size(data.szInfo) - 1);
  data.hBalloonIcon = app_icon(SM_CXICON);
  data.dwInfoFlags = (data.hBalloonIcon ? NIIF_USER | NIIF_LARGE_ICON : NIIF_NONE) | (shown.silent ? NIIF_NOSOUND : 0);
  const bool done = add_icon(notifications) && Shell_NotifyIconW(NIM_MODIFY, &data);
  trace(L"Quelmar notification: %ls %ls | %ls (flags 0x%lx, %ls icon)\n", done ? L"shown" : L"failed",
        data.szInfoTitle, data.szInfo, static_cast<unsigned long>(data.dwInfoFlags),
        data.hBalloonIcon ? L"the app's" : L"no");
  return done;
}

void take_balloon_down(PageNotifications& notifications) {
  NOTIFYICONDATAW data = notifications.icon_data(NIF_INFO);  // an empty text removes it
  if (notifications.icon_added) Shell_NotifyIconW(NIM_MODIFY, &data);
  notifications.balloon = 0;
  trace(L"Quelmar notification: withdrawn\n");
}

void flash(HWND window, DWORD flags) {
  FLASHWINFO info{};
  info.cbSize = sizeof info;
  info.hwnd = window;
  info.dwFlags = flags;
  FlashWindowEx(&info);
  trace(L"Quelmar attention: FlashWindowEx flags 0x%lx\n", static_cast<unsigned long>(info.dwFlags));
}

// The notification `id` leaves the shell's hands.
void forget(PageNotifications& notifications, pages::NotificationId id) {
  notifications.shown.erase(id);
  if (notifications.balloon == id) notifications.balloon = 0;
}

void set_room_timer(PageNotifications& notifications) {
  const auto deadline = notifications.life.next_deadline();
  if (!deadline) {
    KillTimer(notifications.window.get(), kRoomTimer);
    return;
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - pages::NotificationLife::Clock::now());
  SetTimer(notifications.window.get(), kRoomTimer, static_cast<UINT>(std::max<long long>(wait.count(), 0)), nullptr);
}

void carry_out(PageNotifications& notifications, const pages::NotificationActions& actions) {
  using Kind = pages::NotificationAction::Kind;
  for (const pages::NotificationAction& action : actions) {
    auto found = notifications.shown.find(action.id);
    ICoreWebView2Notification* notification = found == notifications.shown.end() ? nullptr : found->second.notification.Get();
    switch (action.kind) {
      case Kind::Show:
        if (action.replaces) forget(notifications, action.replaces);
        if (!notification) break;
        if (!show_balloon(notifications, action.id)) {
          carry_out(notifications, notifications.life.failed(action.id));
          break;
        }
        notifications.balloon = action.id;
        notification->ReportShown();
        break;
      case Kind::Withdraw:
        if (notifications.balloon == action.id) take_balloon_down(notifications);
        forget(notifications, action.id);
        break;
      case Kind::Drop:
      case Kind::TellError:  // the runtime has no report of a failure: the page hears nothing more
        forget(notifications, action.id);
        break;
      case Kind::TellClick:
        if (notification) notification->ReportClicked();
        break;
      case Kind::TellClose:
        if (notification) notification->ReportClosed();
        forget(notifications, action.id);
        break;
      case Kind::BringForward:
        if (auto state = notifications.weak.lock(); state && state->hooks.on_bring_forward) state->hooks.on_bring_forward();
        break;
      case Kind::AskAttention:
        flash(notifications.parent, FLASHW_ALL | FLASHW_TIMERNOFG);
        break;
      case Kind::ClearAttention:
        flash(notifications.parent, FLASHW_STOP);
        break;
    }
  }
  set_room_timer(notifications);
}

LRESULT CALLBACK icon_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* notifications = reinterpret_cast<PageNotifications*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!notifications) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_TIMER && wparam == kRoomTimer) {
    KillTimer(window, kRoomTimer);
    carry_out(*notifications, notifications->life.tick(pages::NotificationLife::Clock::now()));
    return 0;
  }
  if (message != kIconMessage || HIWORD(lparam) != kIconId) return DefWindowProcW(window, message, wparam, lparam);
  switch (LOWORD(lparam)) {
    case NIN_BALLOONUSERCLICK:
      carry_out(*notifications, notifications->life.clicked(notifications->balloon));
      break;
    case NIN_BALLOONTIMEOUT:  // timed out, or closed by the user
      carry_out(*notifications, notifications->life.closed_by_desktop(notifications->balloon));
      break;
    case NIN_SELECT:
    case NIN_KEYSELECT:  // the icon itself chosen: the window, as a second start brings it
      if (auto state = notifications->weak.lock(); state && state->hooks.on_bring_forward) state->hooks.on_bring_forward();
      break;
  }
  return 0;
}

// Made with the first notification: nothing is set up before a page shows one.
PageNotifications* notifications_of(WebViewState& state, const WeakWebViewState& weak) {
  if (state.notifications) return state.notifications.get();
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = icon_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    return RegisterClassExW(&window_class) != 0;
  }();
  if (!registered) return nullptr;
  auto made = std::make_shared<PageNotifications>();
  made->weak = weak;
  made->parent = state.parent;
  made->window.reset(CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     GetModuleHandleW(nullptr), nullptr));
  if (!made->window) return nullptr;
  SetWindowLongPtrW(made->window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made.get()));
  state.notifications = std::move(made);
  return state.notifications.get();
}

HRESULT on_notification(WebViewState& state, const WeakWebViewState& weak,
                        ICoreWebView2NotificationReceivedEventArgs* args) {
  if (HRESULT result = args->put_Handled(TRUE); FAILED(result)) return result;
  ComPtr<ICoreWebView2Notification> notification;
  LPWSTR sender = nullptr;
  PageNotifications* notifications = notifications_of(state, weak);
  if (!notifications || FAILED(args->get_Notification(&notification)) || !notification ||
      FAILED(args->get_SenderOrigin(&sender))) {
    CoTaskMemFree(sender);
    return S_OK;  // handled, shown nowhere: the page hears nothing more of it
  }
  const std::string origin = to_utf8(sender ? sender : L"");
  CoTaskMemFree(sender);
  const std::string trusted = state.hooks.trusted_origin ? state.hooks.trusted_origin() : std::string();
  const pages::NotificationId id = ++notifications->last_id;
  BOOL silent = FALSE;
  notification->get_IsSilent(&silent);
  notifications->shown[id] = {notification, string_of(*notification.Get(), &ICoreWebView2Notification::get_Title),
                              string_of(*notification.Get(), &ICoreWebView2Notification::get_Body), silent != FALSE};
  auto close = make_com_handler<NotificationCloseRequested>([weak, id](ICoreWebView2Notification*, IUnknown*) {
    if (auto state = weak.lock(); state && state->notifications) {
      carry_out(*state->notifications, state->notifications->life.closed_by_page(id));
    }
    return S_OK;
  });
  EventRegistrationToken token{};
  notification->add_CloseRequested(close.Get(), &token);
  const std::wstring tag = string_of(*notification.Get(), &ICoreWebView2Notification::get_Tag);
  const bool active = GetForegroundWindow() == state.parent;
  carry_out(*notifications, notifications->life.window_active(active));
  carry_out(*notifications, notifications->life.shown(id, pages::asker_of(origin, true, trusted), to_utf8(tag),
                                                      active, pages::NotificationLife::Clock::now()));
  return S_OK;
}

}  // namespace

Result<void> add_notification_rules(ICoreWebView2& view, const WeakWebViewState& weak, bool main_view) {
  // A runtime without the event shows no page's notification.
  auto with_notifications = query_interface<ICoreWebView2_24>(&view, IID_ICoreWebView2_24);
  if (!with_notifications) return {};
  // A pop-up's are handled too, and shown nowhere.
  auto received = make_com_handler<NotificationReceived>(
      [weak, main_view](ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs* args) {
        auto state = main_view ? weak.lock() : nullptr;
        return state ? on_notification(*state, weak, args) : args->put_Handled(TRUE);
      });
  EventRegistrationToken token{};
  return checked(with_notifications->add_NotificationReceived(received.Get(), &token), "add_NotificationReceived");
}

}  // namespace quelmar::toolkit
