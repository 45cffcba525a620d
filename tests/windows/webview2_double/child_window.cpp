// The view's child window (child_window.h). It paints nothing but the colour
// under the page: the double has no renderer.
#include "child_window.h"

#include <memory>

namespace webview2_double {

namespace {

// Creates and runs a view's child window. make_child_window registers the class, creates the
// window and hangs a heap-allocated ChildState on GWLP_USERDATA, where child_procedure and
// set_child_colour find it. The window owns that state and frees it at its end, so a caller keeps
// just the HWND. Before the state is attached the pointer reads null, which is why its readers
// test it.
constexpr wchar_t kChildClass[] = L"WebView2DoubleView";

struct ChildState {
  COLORREF colour = RGB(255, 255, 255);  // the runtime's default: white
  ChildCallbacks callbacks;
};

ChildState* state_of(HWND window) { return reinterpret_cast<ChildState*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

LRESULT CALLBACK child_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ChildState* state = state_of(window);
  switch (message) {
    case WM_ERASEBKGND: {
      RECT area{};
      GetClientRect(window, &area);
      HBRUSH brush = CreateSolidBrush(state ? state->colour : RGB(255, 255, 255));
      FillRect(reinterpret_cast<HDC>(wparam), &area, brush);
      DeleteObject(brush);
      // Nonzero tells Windows that the background is done, so no further erasing is asked for.
      return 1;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      if (state && state->callbacks.key && state->callbacks.key(message, wparam, lparam)) return 0;
      break;
    case WM_MOUSEACTIVATE:
      // A click in the page gives it the keys, as in a browser.
      SetFocus(window);
      return MA_ACTIVATE;
    case WM_DESTROY:
      if (state && state->callbacks.destroyed) {
        // Moved to a local first, so the callback does not run out of storage that it might itself
        // change.
        auto destroyed = std::move(state->callbacks.destroyed);
        destroyed(window);
      }
      return 0;
    case WM_NCDESTROY:
      // This is the last message a window gets, so no later one needs the state.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete state;
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void register_class() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = child_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kChildClass;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

}  // namespace

HWND make_child_window(HWND parent, ChildCallbacks callbacks) {
  if (parent != HWND_MESSAGE && !IsWindow(parent)) return nullptr;
  register_class();
  // Messages sent during creation reach child_procedure before the state is attached and take its
  // null paths.
  HWND child = CreateWindowExW(0, kChildClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!child) return nullptr;
  auto* state = new ChildState{};
  state->callbacks = std::move(callbacks);
  SetWindowLongPtrW(child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  return child;
}

void set_child_colour(HWND child, COLORREF colour) {
  if (ChildState* state = child ? state_of(child) : nullptr) {
    state->colour = colour;
    // TRUE asks for an erase, the step that paints the colour.
    InvalidateRect(child, nullptr, TRUE);
  }
}

void destroy_child_window(HWND child) {
  if (!child || !IsWindow(child)) return;
  // Emptied first, since DestroyWindow sends WM_DESTROY before it returns and would report this
  // deliberate end to the callback.
  if (ChildState* state = state_of(child)) state->callbacks = {};
  DestroyWindow(child);
}

}  // namespace webview2_double
