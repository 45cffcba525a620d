// The page's content process, as pages/page_life.h decides: one that ends (a
// crash, a kill, out of memory) would leave a blank or dead view; the page
// is loaded again on the loader's colour, the loader page with the scripts it
// was shown (its failure text), a few times a minute at most, and the note
// says what happened. One that hangs is ended only when the shell itself
// navigates (a menu command), never while the user merely waits: a busy
// page may still come back.
#include <chrono>

#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

void load(GtkWindowEntry& entry, const std::string& url) {
  entry.awaiting_commit = true;
  webkit_web_view_load_uri(entry.view, url.c_str());
}

// Carries out what the page's life asks for.
void carry_out(Platform& platform, const std::string& label, GtkWindowEntry& entry, const pages::PageActions& actions) {
  if (actions.loader_background) set_web_background(entry, false);  // the next web page turns it white
  using Load = pages::PageActions::Load;
  const char* uri = webkit_web_view_get_uri(entry.view);
  // Still on its way to the shell's address: that is the page to show.
  const std::string page = !entry.shell_navigation.empty() ? entry.shell_navigation : uri ? uri : "";
  if (actions.load != Load::Stay && !page.empty()) {
    // Ended at the shell's asking: no crash to answer (BY_API).
    if (actions.load == Load::EndThenShell) webkit_web_view_terminate_web_process(entry.view);
    if (actions.load == Load::Reload) entry.pending_scripts = entry.shown_scripts;
    load(entry, page);
  }
  if (actions.note) {
    show_note(platform, label,
              Note{pages::page_note_text(*actions.note), *actions.note == pages::PageNote::Left, std::nullopt, {}});
  }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Ended by the shell itself, which loads the page at once.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* context = static_cast<WindowSignalContext*>(data);
  GtkWindowEntry* entry = find_window(*context->platform, context->label);
  if (!entry) return;
  carry_out(*context->platform, context->label, *entry, entry->life.process_ended(pages::PageLife::Clock::now()));
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  GtkWindowEntry* entry = find_window(*context->platform, context->label);
  if (!entry) return;
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    entry->life.responsive();
    return;
  }
  carry_out(*context->platform, context->label, *entry, entry->life.unresponsive(pages::PageLife::Clock::now()));
}

}  // namespace

void attach_web_process_watch(Platform& platform, const std::string& label, WebKitWebView* view) {
  connect_window_signal(platform, label, view, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
  connect_window_signal(platform, label, view, "notify::is-web-process-responsive",
                        G_CALLBACK(on_responsive_changed));
}

void load_for_shell(GtkWindowEntry& entry, const std::string& url) {
  entry.shell_navigation = url;
  const auto actions = entry.life.shell_navigation();
  if (actions.load == pages::PageActions::Load::EndThenShell) webkit_web_view_terminate_web_process(entry.view);
  load(entry, url);
}

void page_loaded(Platform& platform, const std::string& label, GtkWindowEntry& entry) {
  carry_out(platform, label, entry, entry.life.loaded());
}

}  // namespace quelmar::toolkit
