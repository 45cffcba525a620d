// Start-up trace points inside WebKit's work for the loader page: when the
// web process is asked for, the load's steps and the web view's first
// drawing. Connected only in trace builds (common/startup_trace.h).
#include "common/startup_trace.h"
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

void on_web_process(WebKitWebContext*, gpointer) { startup_trace("web process requested"); }

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static const char* const steps[] = {"load started", "load redirected", "load committed", "load finished"};
  startup_trace(steps[event]);
  if (event == WEBKIT_LOAD_FINISHED) g_signal_handlers_disconnect_by_func(view, gpointer(on_load), nullptr);
}

gboolean on_draw(GtkWidget* view, cairo_t*, gpointer) {
  startup_trace("web view first drawn");
  g_signal_handlers_disconnect_by_func(view, gpointer(on_draw), nullptr);
  return FALSE;
}

}  // namespace

void trace_web_view_start(WebKitWebContext* context, WebKitWebView* view) {
  if constexpr (!kStartupTrace) return;
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_web_process), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(view, "draw", G_CALLBACK(on_draw), nullptr);
}

}  // namespace quelmar::toolkit
