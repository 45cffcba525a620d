// Zoom as the runtime keeps it. A factor the host sets is the view's zoom
// across navigations, applied without ZoomFactorChanged; one outside the
// runtime's range (25 % to 500 %) is brought within it later, with
// ZoomFactorChanged, and ZoomFactor answers the factor asked for until then.
// A zoom the user makes (Ctrl+wheel) holds for the page shown only: the next
// document is shown at the view's zoom, with ZoomFactorChanged right after
// its ContentLoading when that changes the factor. Each document's zoom is
// recorded as "page zoom <factor>".
#include "zoom.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "runtime.h"

namespace webview2_double {

namespace {

constexpr double kSmallest = 0.25;
constexpr double kLargest = 5.0;

std::string factor_text(double factor) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", factor);
  return text;
}

void changed(Controller& controller, const char* why) {
  record(std::string("event ZoomFactorChanged ") + factor_text(controller.zoom.page) + " " + why);
  controller.handlers.raise<ICoreWebView2ZoomFactorChangedEventHandler>(
      "ZoomFactorChanged", as<ICoreWebView2Controller>(&controller), static_cast<IUnknown*>(nullptr));
}

}  // namespace

HRESULT set_host_zoom(Controller& controller, double factor) {
  record("put_ZoomFactor " + factor_text(factor));
  if (!(factor > 0)) return E_INVALIDARG;
  Zoom& zoom = controller.zoom;
  zoom.reported = factor;
  const double applied = std::clamp(factor, kSmallest, kLargest);
  zoom.host = applied;
  if (applied == factor) {
    zoom.page = applied;
    return S_OK;
  }
  auto* self = as<ICoreWebView2Controller>(&controller);
  self->lpVtbl->AddRef(self);
  post([self, applied] {
    Controller& controller = *static_cast<Controller*>(reinterpret_cast<Object*>(self));
    if (!controller.view->closed && controller.zoom.host == applied) {
      controller.zoom.page = controller.zoom.reported = applied;
      changed(controller, "normalised");
    }
    release_interface(self);
  });
  return S_OK;
}

void set_user_zoom(Controller& controller, double factor) {
  Zoom& zoom = controller.zoom;
  zoom.page = zoom.reported = std::clamp(factor, kSmallest, kLargest);
  changed(controller, "by the user");
}

void zoom_new_document(Controller& controller) {
  Zoom& zoom = controller.zoom;
  const bool differs = zoom.page != zoom.host;
  zoom.page = zoom.reported = zoom.host;
  record("page zoom " + factor_text(zoom.page));
  if (differs) changed(controller, "for the new document");
}

}  // namespace webview2_double
