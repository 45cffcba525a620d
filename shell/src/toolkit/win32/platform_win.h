#pragma once
// The Win32 toolkit's state, shared by its files.
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/owned_handle.h"
#include "toolkit/core.h"
#include "toolkit/win32/owners_win.h"
#include "toolkit/win32/web_view_win.h"

namespace quelmar::toolkit {

struct WindowEntry {
  UniqueWindow window;
  WebViewPtr view;
};

struct Platform {
  Core* core = nullptr;
  HINSTANCE instance = nullptr;
  // The single-instance guard's objects, held for the process's life.
  OwnedHandle instance_mutex;
  UniqueWindow instance_window;
  // Receives the tasks other threads post to the event-loop thread.
  UniqueWindow dispatch_window;
  // The application icon for windows; absent when it cannot be loaded.
  UniqueIcon default_icon;
  // The installed menu; each window gets a menu bar built from it.
  std::optional<Menu> menu;
  std::map<std::string, WindowEntry, std::less<>> windows;
};

// Display scaling (dpi_win.cpp): declared before any window exists; a
// window's DPI; the outer size of a window for an inner size in logical
// pixels at a DPI.
void declare_dpi_awareness();
UINT window_dpi(HWND window);
SIZE outer_size(LogicalSize inner, UINT dpi, DWORD style, DWORD ex_style, bool has_menu);

// The single-instance guard: returns in the first instance only; a second
// start hands over and ends the process inside this call.
void claim_single_instance(Platform& platform);

// A log-off or shutdown: WM_QUERYENDSESSION is answered yes, WM_ENDSESSION
// runs the exit to the end of the process. True when `message` was one of
// them, with the window procedure's answer in `result`.
bool answer_session_end(Core& core, UINT message, WPARAM wparam, LRESULT& result);
// A console's close, log-off or shutdown event, should one reach the shell,
// ends the loop as a window close does.
void watch_console_end(Core& core);

// The main window class and the dispatch window; false when not possible.
Result<void> register_window_class(Platform& platform);
Result<void> create_dispatch_window(Platform& platform);
UniqueIcon load_default_icon(HINSTANCE instance);

// The menu bar for one window built from the installed menu (none installed:
// no menu bar), and the item id behind a WM_COMMAND command id.
Result<UniqueMenu> build_menu_bar(const Platform& platform);
std::optional<std::string> menu_item_id(const Platform& platform, WORD command);

}  // namespace quelmar::toolkit
