#pragma once
// The view's zoom as the runtime keeps it (zoom.cpp).
#include <windows.h>

namespace webview2_double {

struct Controller;

struct Zoom {
  double host = 1.0;      // set by the host: the view's zoom across navigations
  double page = 1.0;      // the page's own, from the host's or the user's
  double reported = 1.0;  // what ZoomFactor answers
};

// put_ZoomFactor; E_INVALIDARG for a factor not above 0.
HRESULT set_host_zoom(Controller& controller, double factor);
// Ctrl+wheel and the runtime's own zoom keys: for this page only.
void set_user_zoom(Controller& controller, double factor);
// A new document (right after its ContentLoading): a zoom the user made is
// gone; the view's zoom applies again.
void zoom_new_document(Controller& controller);

}  // namespace webview2_double
