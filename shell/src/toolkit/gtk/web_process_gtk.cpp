// The page's content process, as pages/page_life.h decides: one that ends (a
// crash, a kill, out of memory) would leave a blank or dead view; the page
// is loaded again on the loader's colour, the loader page with the scripts it
// was shown (its failure text), a few times a minute at most, and the note
// says what happened. One that hangs is ended only when the shell itself
// navigates (a menu command) and it leaves a short probe unanswered, never
// while the user merely waits: a busy page may still come back.
#include <chrono>
#include <memory>

#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

void load(GtkWindowEntry& entry, const std::string& url) {
  entry.awaiting_commit = true;
  webkit_web_view_load_uri(entry.view, url.c_str());
}

void carry_out(Platform& platform, const std::string& label, GtkWindowEntry& entry, const pages::PageActions& actions);

// One probe of a page called hung: its script's answer or its time bound,
// whichever comes first, goes to the page's life (which hears only the first).
struct Probe {
  Platform* platform;
  std::string label;
  unsigned probe;
  std::string page;  // the shell's, should the page commit one of its own meanwhile
};

void probe_done(const Probe& probe, GtkWindowEntry& entry, const pages::PageActions& actions) {
  if (actions.load != pages::PageActions::Load::Stay) entry.shell_navigation = probe.page;
  carry_out(*probe.platform, probe.label, entry, actions);
}

void on_probe_answered(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GError* error = nullptr;
  const GObjectOwner<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
  const GErrorOwner failure(error);
  GtkWindowEntry* entry = find_window(*probe->platform, probe->label);
  // A process ended meanwhile fails it: that is the process's own event.
  if (!value || !entry || entry->view != WEBKIT_WEB_VIEW(view)) return;
  probe_done(*probe, *entry, entry->life.probe_answered(probe->probe));
}

gboolean on_probe_bound(gpointer data) {
  const auto* probe = static_cast<Probe*>(data);
  if (GtkWindowEntry* entry = find_window(*probe->platform, probe->label)) {
    probe_done(*probe, *entry, entry->life.probe_unanswered(probe->probe));
  }
  return G_SOURCE_REMOVE;
}

void start_probe(Platform& platform, const std::string& label, GtkWindowEntry& entry) {
  constexpr char kProbe[] = "0";
  webkit_web_view_evaluate_javascript(entry.view, kProbe, -1, nullptr, nullptr, nullptr, on_probe_answered,
                                      new Probe{&platform, label, entry.life.probe(), entry.shell_navigation});
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(pages::PageLife::kProbeBound.count()), on_probe_bound,
                     new Probe{&platform, label, entry.life.probe(), entry.shell_navigation},
                     [](gpointer data) { delete static_cast<Probe*>(data); });
}

// Carries out what the page's life asks for.
void carry_out(Platform& platform, const std::string& label, GtkWindowEntry& entry, const pages::PageActions& actions) {
  if (actions.loader_background) set_web_background(entry, false);  // the next web page turns it white
  using Load = pages::PageActions::Load;
  const char* uri = webkit_web_view_get_uri(entry.view);
  // Still on its way to the shell's address: that is the page to show.
  const std::string page = !entry.shell_navigation.empty() ? entry.shell_navigation : uri ? uri : "";
  if (actions.load == Load::Probe) {
    start_probe(platform, label, entry);
  } else if (actions.load != Load::Stay && !page.empty()) {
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

void load_for_shell(Platform& platform, const std::string& label, GtkWindowEntry& entry, const std::string& url) {
  entry.shell_navigation = url;
  // Scripts for the shell's page wait for it, through a probe as well.
  entry.awaiting_commit = true;
  carry_out(platform, label, entry, entry.life.shell_navigation());
}

void page_committed(GtkWindowEntry& entry) { entry.life.committed(); }

void page_kept(GtkWindowEntry& entry) { entry.life.stayed(); }

void page_loaded(Platform& platform, const std::string& label, GtkWindowEntry& entry) {
  carry_out(platform, label, entry, entry.life.loaded());
}

}  // namespace quelmar::toolkit
