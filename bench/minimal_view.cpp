// The floor for the window figures: a GTK window with a WebKitWebView that
// loads the shell's loader page from a custom scheme, and nothing more. Same
// window size and web view settings as the shell's main window.
//
//   bench_minimal_view                 show the loader page until closed
//   bench_minimal_view URL             load URL as well on SIGUSR1
//   bench_minimal_view --init-only     initialise GTK and exit (a floor for
//                                      a second start that hands over)
// Prints "LOADED <CLOCK_MONOTONIC µs> <uri>" on standard output each time a
// load finishes, and "NAVIGATE <µs> <uri>" when it starts loading URL. Its
// start-up steps go to standard error as the shell's trace build writes them
// ("QUELMAR_TRACE <µs> <process CPU µs> <step>"), so the two line up step
// by step.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string page;
const char* next_url = nullptr;

void trace(const char* step) {
  const double cpu_us = static_cast<double>(std::clock()) * 1e6 / CLOCKS_PER_SEC;
  std::fprintf(stderr, "QUELMAR_TRACE %lld %.0f %s\n", static_cast<long long>(g_get_monotonic_time()), cpu_us, step);
}

void on_web_process(WebKitWebContext*, gpointer) { trace("web process requested"); }

void on_load_step(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static const char* const steps[] = {"load started", "load redirected", "load committed", "load finished"};
  trace(steps[event]);
  if (event == WEBKIT_LOAD_FINISHED) g_signal_handlers_disconnect_by_func(view, gpointer(on_load_step), nullptr);
}

gboolean on_first_draw(GtkWidget* view, cairo_t*, gpointer) {
  trace("web view first drawn");
  g_signal_handlers_disconnect_by_func(view, gpointer(on_first_draw), nullptr);
  return FALSE;
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
  g_object_unref(stream);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("LOADED %lld %s\n", static_cast<long long>(g_get_monotonic_time()), webkit_web_view_get_uri(view));
  std::fflush(stdout);
}

gboolean on_navigate_signal(gpointer view) {
  if (next_url) {
    std::printf("NAVIGATE %lld %s\n", static_cast<long long>(g_get_monotonic_time()), next_url);
    std::fflush(stdout);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), next_url);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--init-only") == 0) {
    gtk_init(&argc, &argv);
    return 0;
  }
  trace("main entered");
  if (argc > 1) next_url = argv[1];
  std::ifstream file(QUELMAR_LOADER_PAGE, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  page = text.str();

  gtk_init(&argc, &argv);
  trace("toolkit started");
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", on_request, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quelmar bench");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  // The shell's own web view setting, so the floor differs from the shell
  // only by what the shell does around its view.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_web_process), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_step), nullptr);
  g_signal_connect(view, "draw", G_CALLBACK(on_first_draw), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGUSR1, on_navigate_signal, view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_widget_show_all(window);
  trace("window shown");
  gtk_main();
  return 0;
}
