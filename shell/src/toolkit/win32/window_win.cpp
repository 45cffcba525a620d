// Top-level windows with a web view, and the operations the shell asks of
// them. A window's size is given in logical pixels and scaled to the display.
#include <algorithm>

#include "common/os_error.h"
#include "common/utf16_win.h"
#include "toolkit/win32/notes_win.h"
#include "toolkit/win32/platform_win.h"

namespace quelmar::toolkit {

namespace {

constexpr wchar_t kWindowClass[] = L"QuelmarWindow";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;
constexpr UINT_PTR kCloseTimer = 1;  // bounds the page's answer to a close

// What the window procedure needs to reach its entry and the handlers.
struct WindowContext {
  Platform* platform = nullptr;
  std::string label;
  LogicalSize min_inner_size;
  UniqueBrush background;  // painted until the web view covers the window
  // While a page is fullscreen: where the window was, and its menu bar.
  bool fullscreen = false;
  WINDOWPLACEMENT placement{};
  UniqueMenu hidden_menu;
  // A close the user asked for, while the page is asked whether it may be left.
  pages::WindowClose close;
};

WindowContext* context_of(HWND window) {
  return reinterpret_cast<WindowContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Borderless over the whole monitor, menu bar hidden; back as it was after.
void set_fullscreen(HWND window, bool on) {
  WindowContext* context = context_of(window);
  if (!context || context->fullscreen == on) return;
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  if (on) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    context->placement.length = sizeof context->placement;
    if (!GetWindowPlacement(window, &context->placement) ||
        !GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
      return;
    }
    context->fullscreen = true;
    context->hidden_menu.reset(GetMenu(window));
    SetMenu(window, nullptr);
    SetWindowLongPtrW(window, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    return;
  }
  context->fullscreen = false;
  SetWindowLongPtrW(window, GWL_STYLE, style | WS_OVERLAPPEDWINDOW);
  SetMenu(window, context->hidden_menu.release());
  SetWindowPlacement(window, &context->placement);
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

// A screen too small for the window: it shrinks to the monitor's work area
// (never below its smallest size) and moves so that its title bar is on it.
void fit_to_work_area(HWND window, SIZE minimum) {
  RECT frame{};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetWindowRect(window, &frame) ||
      !GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    return;
  }
  const RECT& work = monitor.rcWork;
  const LONG width = std::min(frame.right - frame.left, std::max(work.right - work.left, minimum.cx));
  const LONG height = std::min(frame.bottom - frame.top, std::max(work.bottom - work.top, minimum.cy));
  const LONG x = std::max(work.left, std::min(frame.left, work.right - width));
  const LONG y = std::max(work.top, std::min(frame.top, work.bottom - height));
  if (x != frame.left || y != frame.top || width != frame.right - frame.left || height != frame.bottom - frame.top) {
    SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

WindowEntry* find(Core& core, std::string_view label) {
  auto found = core.platform->windows.find(label);
  return found == core.platform->windows.end() ? nullptr : &found->second;
}

void fit_view(WindowEntry& entry) {
  RECT client{};
  if (entry.view && GetClientRect(entry.window.get(), &client)) web_view_fit(*entry.view, client);
}

// What happened to a close of the window, carried out as the close's life
// says. May destroy the window.
void close_event(HWND window, pages::CloseEvent event) {
  WindowContext* context = context_of(window);
  if (!context) return;
  const pages::CloseAction action = context->close.on(event);
  if (context->close.stage() != pages::WindowClose::Stage::AskingPage) KillTimer(window, kCloseTimer);
  Core& core = *context->platform->core;
  switch (action) {
    case pages::CloseAction::Nothing:
      return;
    case pages::CloseAction::AskPage: {
      SetTimer(window, kCloseTimer, static_cast<UINT>(pages::kPageAnswerBound.count()), nullptr);
      WindowEntry* entry = find(core, context->label);
      if (entry && entry->view) {
        web_view_ask_to_leave(*entry->view);
      } else {
        close_event(window, pages::CloseEvent::Left);  // no page to ask
      }
      return;
    }
    case pages::CloseAction::CloseNow:
      if (core.on_run_event) core.on_run_event(AppHandle(core.shared_from_this()), RunEvent::ExitRequested);
      DestroyWindow(window);
      return;
    case pages::CloseAction::Navigate:
      if (WindowEntry* entry = find(core, context->label); entry && entry->view) web_view_load_waiting(*entry->view);
      return;
  }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  WindowContext* context = context_of(window);
  if (!context) return DefWindowProcW(window, message, wparam, lparam);
  Platform& platform = *context->platform;
  Core& core = *platform.core;
  if (LRESULT answer = 0; answer_session_end(core, message, wparam, answer)) return answer;

  switch (message) {
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const SIZE minimum = outer_size(context->min_inner_size, window_dpi(window), kStyle, kExStyle,
                                      GetMenu(window) != nullptr);
      limits->ptMinTrackSize = {minimum.cx, minimum.cy};
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(window, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, context->background.get());
      return 1;
    }
    case WM_SIZE:
      // Minimised, the view stops rendering; restored, it shows again and
      // fills the window as it is now.
      if (WindowEntry* entry = find(core, context->label); entry && entry->view) {
        const bool minimized = wparam == SIZE_MINIMIZED;
        web_view_show(*entry->view, !minimized);
        if (!minimized) fit_view(*entry);
      }
      if (wparam != SIZE_MINIMIZED) place_note(window);
      return 0;
    case WM_MOVE:
      if (WindowEntry* entry = find(core, context->label); entry && entry->view) web_view_window_moved(*entry->view);
      return 0;
    case WM_ACTIVATE:
      // Typing after Alt+Tab goes to the page, not to the frame around it.
      if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam)) {  // HIWORD: minimized
        if (WindowEntry* entry = find(core, context->label); entry && entry->view) {
          web_view_focus(*entry->view);
          return 0;
        }
      }
      break;
    case WM_SETFOCUS:
      // The frame hands the keyboard to the page (after a note that had it went).
      if (WindowEntry* entry = find(core, context->label); entry && entry->view) {
        web_view_focus(*entry->view);
        return 0;
      }
      break;
    case kWebViewScriptDialogMessage:
      if (WindowEntry* entry = find(core, context->label); entry && entry->view) web_view_show_dialogs(*entry->view);
      return 0;
    case kWebViewFailedMessage:
      if (WindowEntry* entry = find(core, context->label); entry && entry->view) web_view_tell_failure(*entry->view);
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the system's suggestion keeps
      // the logical size.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_COMMAND:
      // Menu commands only: no accelerators, no controls send commands here.
      if (HIWORD(wparam) == 0 && lparam == 0) {
        if (auto id = menu_item_id(platform, LOWORD(wparam)); id && core.on_menu_event) {
          core.on_menu_event(AppHandle(core.shared_from_this()), *id);
        }
        return 0;
      }
      break;
    case WM_CLOSE:  // the close button, Alt+F4, SC_CLOSE, another program
      close_event(window, pages::CloseEvent::Requested);
      return 0;
    case WM_TIMER:
      if (wparam != kCloseTimer) break;
      KillTimer(window, kCloseTimer);
      close_event(window, pages::CloseEvent::TimedOut);
      return 0;
    case kWebViewLeaveMessage:
      close_event(window, pages::CloseEvent::Left);
      return 0;
    case WM_DESTROY: {
      auto found = platform.windows.find(context->label);
      if (found == platform.windows.end()) return 0;  // never finished its creation
      found->second.window.release();                  // being destroyed by the system already
      // The exit is marked as begun before the web view is taken down (its
      // close may dispatch a second start's message): that start is told to
      // try again rather than handed to a window that is going.
      note_window_destroyed(core, context->label);
      platform.windows.erase(found);
      // Closing the last window ends the loop.
      if (platform.windows.empty()) PostQuitMessage(0);
      return 0;
    }
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete context;
      return DefWindowProcW(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

Result<void> register_window_class(Platform& platform) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = platform.instance;
  window_class.hIcon = platform.default_icon.get();
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = nullptr;  // each window paints its own (WM_ERASEBKGND)
  window_class.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&window_class)) return std::unexpected(last_os_error());
  return {};
}

Result<void> platform_create_window(Core& core, const WindowConfig& config) {
  Platform& platform = *core.platform;
  if (platform.windows.count(config.label)) {
    return fail("a window labelled '" + config.label + "' already exists");
  }
  auto bar = build_menu_bar(platform);
  if (!bar) return std::unexpected(bar.error());
  const bool has_menu = bar->get() != nullptr;
  SIZE size = outer_size(config.inner_size, window_dpi(nullptr), kStyle, kExStyle, has_menu);
  const Colour colour = config.background;
  UniqueBrush background(CreateSolidBrush(RGB(colour.red, colour.green, colour.blue)));
  if (!background) return std::unexpected(last_os_error());
  auto context = std::make_unique<WindowContext>();
  context->platform = &platform;
  context->label = config.label;
  context->min_inner_size = config.min_inner_size;
  context->background = std::move(background);
  const std::wstring title = to_utf16(config.title);
  HWND window = CreateWindowExW(kExStyle, kWindowClass, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                size.cx, size.cy, nullptr, bar->get(), platform.instance, context.get());
  if (!window) return std::unexpected(last_os_error());
  bar->release();         // destroyed with the window
  context.release();      // deleted at WM_NCDESTROY
  WindowEntry& entry = platform.windows[config.label];
  entry.window.reset(window);
  // Made on the system's scale; the monitor it landed on may have another.
  const UINT dpi = window_dpi(window);
  if (dpi != window_dpi(nullptr)) {
    size = outer_size(config.inner_size, dpi, kStyle, kExStyle, has_menu);
    SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  fit_to_work_area(window, outer_size(config.min_inner_size, dpi, kStyle, kExStyle, has_menu));

  WebViewHooks hooks;
  hooks.on_failed = [&core](const std::string& text) { stop_setup(core, text); };
  hooks.on_fullscreen = [window](bool on) { set_fullscreen(window, on); };
  hooks.on_note = [window](Note note) { show_note(window, std::move(note)); };
  hooks.trusted_origin = [&core] { return AppHandle(core.shared_from_this()).trusted_origin(); };
  hooks.on_close_answer = [window](pages::CloseEvent event) { close_event(window, event); };
  hooks.on_bring_forward = [&core, label = config.label] {
    platform_restore(core, label);
    platform_focus(core, label);
  };
  hooks.on_unreachable = [&core, label = config.label](const std::string& address) {
    // Whatever the shell shows instead comes after the error page, as a
    // navigation of its own.
    report_unreachable(core, label, address);
  };
  auto view = create_web_view(window, *core.config, builtin_address(config.address), config.background,
                              std::move(hooks));
  if (!view) {
    UniqueWindow doomed = std::move(entry.window);
    platform.windows.erase(config.label);
    doomed.reset();
    return std::unexpected(view.error());
  }
  entry.view = std::move(*view);
  fit_view(entry);
  note_window_created(core, config.label);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  return {};
}

void platform_navigate(Core& core, const std::string& label, const std::string& url) {
  WindowEntry* entry = find(core, label);
  if (!entry || !entry->view) return;
  // While the window's close asks, the page waits for the answer: the
  // runtime would give the page's one answer to this navigation instead.
  WindowContext* context = context_of(entry->window.get());
  const bool now = !context || context->close.on(pages::CloseEvent::ShellNavigation) == pages::CloseAction::Navigate;
  web_view_navigate(*entry->view, url, now);
}

std::string_view platform_builtin_origin() { return kBuiltinOrigin; }

void platform_eval(Core& core, const std::string& label, const std::string& script) {
  if (WindowEntry* entry = find(core, label); entry && entry->view) web_view_eval(*entry->view, script);
}

void platform_restore(Core& core, const std::string& label) {
  WindowEntry* entry = find(core, label);
  if (!entry) return;
  if (IsIconic(entry->window.get())) ShowWindow(entry->window.get(), SW_RESTORE);
  if (entry->view) web_view_window_moved(*entry->view);
}

void platform_focus(Core& core, const std::string& label) {
  WindowEntry* entry = find(core, label);
  if (!entry) return;
  SetForegroundWindow(entry->window.get());
  if (entry->view) web_view_focus(*entry->view);
}

}  // namespace quelmar::toolkit
