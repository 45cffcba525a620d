// Display scaling: the process draws at each monitor's own scale, and window
// sizes given in logical pixels are scaled by the window's DPI. The calls
// are looked up at run time, so a Windows without one of them falls back to
// the next.
#include <shellscalingapi.h>

#include "toolkit/win32/platform_win.h"

namespace quelmar::toolkit {

namespace {

template <class Function>
Function find_function(const wchar_t* module_name, const char* name) {
  HMODULE module = GetModuleHandleW(module_name);
  if (!module) module = LoadLibraryExW(module_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  // The documented signature; GetProcAddress knows only FARPROC.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using SetContextFunction = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using GetThreadContextFunction = DPI_AWARENESS_CONTEXT(WINAPI*)();
using AwarenessOfContextFunction = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
using SetAwarenessFunction = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
using DpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

// Whether this thread draws per monitor, as far as the system can say.
bool per_monitor_aware() {
  const auto thread_context = find_function<GetThreadContextFunction>(L"user32.dll", "GetThreadDpiAwarenessContext");
  const auto awareness_of = find_function<AwarenessOfContextFunction>(L"user32.dll",
                                                                       "GetAwarenessFromDpiAwarenessContext");
  return thread_context && awareness_of && awareness_of(thread_context()) == DPI_AWARENESS_PER_MONITOR_AWARE;
}

}  // namespace

void declare_dpi_awareness() {
  // Per monitor v2 (Windows 10 1703) also scales the menu bar and the
  // non-client area; v1 and the Windows 8.1 call are the fall-backs. A call
  // refused because an awareness is set already (error 5) is enough when
  // what is set is per monitor. Where nothing takes, the system stretches
  // the window's bitmap: blurry, but sized right, since window_dpi() then
  // reports the scale the window is drawn at.
  if (const auto set_context = find_function<SetContextFunction>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) || per_monitor_aware()) return;
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) || per_monitor_aware()) return;
  }
  if (const auto set_awareness = find_function<SetAwarenessFunction>(L"shcore.dll", "SetProcessDpiAwareness")) {
    set_awareness(PROCESS_PER_MONITOR_DPI_AWARE);
  }
}

UINT window_dpi(HWND window) {
  static const auto dpi_for_window = find_function<DpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
  if (window && dpi_for_window) {
    if (const UINT dpi = dpi_for_window(window); dpi > 0) return dpi;
  }
  HDC device = GetDC(window);
  const int dpi = device ? GetDeviceCaps(device, LOGPIXELSX) : 0;
  if (device) ReleaseDC(window, device);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

SIZE outer_size(LogicalSize inner, UINT dpi, DWORD style, DWORD ex_style, bool has_menu) {
  static const auto adjust_for_dpi = find_function<AdjustForDpiFunction>(L"user32.dll", "AdjustWindowRectExForDpi");
  RECT rect{0, 0, MulDiv(inner.width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(inner.height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  if (!adjust_for_dpi || !adjust_for_dpi(&rect, style, has_menu, ex_style, dpi)) {
    AdjustWindowRectEx(&rect, style, has_menu, ex_style);
  }
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace quelmar::toolkit
