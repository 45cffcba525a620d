#pragma once
// The window the runtime adds to the host's window for a view: a plain
// child painted with the colour under the page, placed by put_Bounds, shown
// by put_IsVisible, given keyboard focus by MoveFocus. Keys typed while it
// has the focus, and its own end (the host's window destroyed with it), are
// handed to the callbacks it was made with.
#include <windows.h>

#include <functional>

namespace webview2_double {

struct ChildCallbacks {
  // A key message taken from the queue for this window; false when it went
  // unused, for the system's own handling (F10 and Alt open the host
  // window's menu bar, Alt+F4 closes it).
  std::function<bool(UINT message, WPARAM key, LPARAM data)> key;
  // The window is being destroyed (DestroyWindow of its parent, say).
  std::function<void(HWND window)> destroyed;
};

// Made before CreateCoreWebView2Controller returns, as the runtime does;
// visible, with an empty placement until the host sets its bounds. Null
// when `parent` is not a window (HWND_MESSAGE is one: the view never shows).
HWND make_child_window(HWND parent, ChildCallbacks callbacks);
void set_child_colour(HWND child, COLORREF colour);
// Forgets the callbacks (the controller is going) and destroys the window.
void destroy_child_window(HWND child);

}  // namespace webview2_double
