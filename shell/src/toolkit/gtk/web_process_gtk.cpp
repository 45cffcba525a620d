// The page's content process. One that ends (a crash, a kill, out of memory)
// leaves the last frame on screen, dead to clicks and keys: the page is loaded
// again, the loader page with the scripts it was shown (its failure text), a
// few times a minute at most. One that hangs is ended only when the shell
// itself navigates (a menu command), never while the user merely waits: a
// busy page may still come back.
#include <chrono>

#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

GtkWindowEntry* entry_of(gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  return find_window(*context->platform, context->label);
}

void load(GtkWindowEntry& entry, const std::string& url) {
  entry.awaiting_commit = true;
  webkit_web_view_load_uri(entry.view, url.c_str());
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Ended by the shell itself, which loads the page at once.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  GtkWindowEntry* entry = entry_of(data);
  if (!entry) return;
  const char* uri = webkit_web_view_get_uri(view);
  // Still on its way to the shell's address: that is the page to show.
  const std::string page = !entry->shell_navigation.empty() ? entry->shell_navigation : uri ? uri : "";
  if (page.empty() || !entry->reloads.take(page, pages::ReloadBudget::Clock::now())) return;
  entry->pending_scripts = entry->shown_scripts;
  load(*entry, page);
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  GtkWindowEntry* entry = entry_of(data);
  if (!entry || webkit_web_view_get_is_web_process_responsive(view) || entry->shell_navigation.empty()) return;
  // The shell's page never came: the process is hung on the page before.
  webkit_web_view_terminate_web_process(view);
  load(*entry, entry->shell_navigation);
}

}  // namespace

void attach_web_process_watch(Platform& platform, const std::string& label, WebKitWebView* view) {
  connect_window_signal(platform, label, view, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
  connect_window_signal(platform, label, view, "notify::is-web-process-responsive",
                        G_CALLBACK(on_responsive_changed));
}

void load_for_shell(GtkWindowEntry& entry, const std::string& url) {
  entry.reloads.reset();
  entry.shell_navigation = url;
  if (!webkit_web_view_get_is_web_process_responsive(entry.view)) webkit_web_view_terminate_web_process(entry.view);
  load(entry, url);
}

}  // namespace quelmar::toolkit
