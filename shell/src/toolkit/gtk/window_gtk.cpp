// Windows with a WebKitWebView, and the operations the shell asks of them.
#include <gdk/gdkx.h>

#include <memory>

#include "common/startup_trace.h"
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

using WindowContext = WindowSignalContext;

GtkWindowEntry* find(Core& core, std::string_view label) { return find_window(*core.platform, label); }

void set_view_background(WebKitWebView* view, const GdkRGBA& colour) {
  webkit_web_view_set_background_color(view, &colour);
}

// A script under way, and how often it may still be tried again.
struct ScriptRun {
  Platform* platform;
  std::string label;
  std::string script;
  int tries_left;
};

void run_script(Platform& platform, const std::string& label, WebKitWebView* view, std::string script,
                int tries_left = 3);

// A script that failed may have run in a document that was on its way out
// (a replaced load's error page, say): it waits for the next load, or, when
// none is coming, runs again in the document that stays.
void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptRun> run(static_cast<ScriptRun*>(data));
  GError* error = nullptr;
  const GObjectOwner<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
  const GErrorOwner failure(error);
  if (value) return;
  GtkWindowEntry* entry = find(*run->platform->core, run->label);
  if (!entry || entry->view != WEBKIT_WEB_VIEW(view) || run->tries_left == 0) return;
  if (entry->awaiting_commit || webkit_web_view_is_loading(entry->view)) {
    entry->pending_scripts.push_back(std::move(run->script));
  } else {
    run_script(*run->platform, run->label, entry->view, std::move(run->script), run->tries_left - 1);
  }
}

void run_script(Platform& platform, const std::string& label, WebKitWebView* view, std::string script,
                int tries_left) {
  auto* run = new ScriptRun{&platform, label, std::move(script), tries_left};
  webkit_web_view_evaluate_javascript(view, run->script.c_str(), static_cast<gssize>(run->script.size()),
                                      nullptr, nullptr, nullptr, on_script_done, run);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* context = static_cast<WindowContext*>(data);
  GtkWindowEntry* entry = find(*context->platform->core, context->label);
  if (!entry) return;
  if (event == WEBKIT_LOAD_COMMITTED) {
    entry->awaiting_commit = false;
    entry->foreign_frame = false;  // a new document, with no frames yet
    entry->shell_navigation.clear();
    page_committed(*entry);
    // A page that sets no background of its own is drawn on white, the web's
    // own canvas; the loader's colour belongs to the loader page only.
    const char* uri = webkit_web_view_get_uri(view);
    const bool web = !(uri && std::string_view(uri).starts_with(platform_builtin_origin()));
    if (web != entry->web_background) set_web_background(*entry, web);
  }
  if (event != WEBKIT_LOAD_FINISHED || entry->awaiting_commit) return;
  focus_page(*entry);
  page_loaded(*context->platform, context->label, *entry);
  auto scripts = std::move(entry->pending_scripts);
  entry->pending_scripts.clear();
  for (auto& script : scripts) run_script(*context->platform, context->label, view, std::move(script));
  note_event(*context->platform, context->label, pages::NoteEvent::PageExists);
}

// What WebKit reports when a page's server cannot be reached (GIO's errors,
// passed on from the network layer).
bool server_unreachable(const GError* error) {
  if (!error || error->domain != G_IO_ERROR) return false;
  switch (error->code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_CONNECTION_CLOSED:  // reset, or closed before an answer
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
      return true;
    default:
      return false;
  }
}

// Only the view's own document: WebKit reports no frame's failure here.
// Its error page would replace the page the shell has just asked for, so
// it is left out then (TRUE); otherwise WebKit shows it as before.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* context = static_cast<WindowContext*>(data);
  return uri && server_unreachable(error) && report_unreachable(*context->platform->core, context->label, uri);
}

// Every close the window manager asks for (the close button, Alt+F4,
// WM_DELETE_WINDOW) is held here; the window goes only when the close's
// life says so.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* context = static_cast<WindowContext*>(data);
  if (!find(*context->platform->core, context->label)) return FALSE;
  window_close_event(*context->platform, context->label, pages::CloseEvent::Requested);
  return TRUE;
}

// WebKit's answer to try_close: the page may be left (it has no question, or
// the user chose to leave).
void on_view_close(WebKitWebView*, gpointer data) {
  auto* context = static_cast<WindowContext*>(data);
  window_close_event(*context->platform, context->label, pages::CloseEvent::Left);
}

struct CloseTimer {
  Platform* platform;
  std::string label;
};

gboolean on_close_timer(gpointer data) {
  auto* timer = static_cast<CloseTimer*>(data);
  if (GtkWindowEntry* entry = find_window(*timer->platform, timer->label)) entry->close_timer = 0;
  window_close_event(*timer->platform, timer->label, pages::CloseEvent::TimedOut);
  return G_SOURCE_REMOVE;
}

void free_close_timer(gpointer data) { delete static_cast<CloseTimer*>(data); }

// The exit is marked as begun before the web view is taken down, so that a
// second start answered meanwhile is told to try again rather than handed to
// a window that is going.
void on_destroy(GtkWidget*, gpointer data) {
  auto* context = static_cast<WindowContext*>(data);
  if (GtkWindowEntry* entry = find(*context->platform->core, context->label); entry && entry->close_timer) {
    g_source_remove(entry->close_timer);
  }
  note_window_destroyed(*context->platform->core, context->label);
  context->platform->windows.erase(context->label);
}

void free_context(gpointer data, GClosure*) { delete static_cast<WindowContext*>(data); }

}  // namespace

void window_close_event(Platform& platform, const std::string& label, pages::CloseEvent event) {
  GtkWindowEntry* entry = find_window(platform, label);
  if (!entry) return;
  const pages::CloseAction action = entry->close.on(event);
  if (entry->close.stage() != pages::WindowClose::Stage::AskingPage && entry->close_timer) {
    g_source_remove(entry->close_timer);
    entry->close_timer = 0;
  }
  switch (action) {
    case pages::CloseAction::Nothing:
      // A second close while the question is up brings the question forward.
      if (event == pages::CloseEvent::Requested) {
        if (GtkWindow* question = entry->leave_question) gtk_window_present(question);
      }
      return;
    case pages::CloseAction::AskPage: {
      entry->close_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, pages::kPageAnswerBound.count(), on_close_timer,
                                              new CloseTimer{&platform, label}, free_close_timer);
      // The view emits "close" when the page agrees, perhaps at once (a page
      // without a process); the entry may be gone after this.
      webkit_web_view_try_close(entry->view);
      return;
    }
    case pages::CloseAction::CloseNow: {
      Core& core = *platform.core;
      if (core.on_run_event) core.on_run_event(AppHandle(core.shared_from_this()), RunEvent::ExitRequested);
      gtk_widget_destroy(GTK_WIDGET(entry->window));
      return;
    }
    case pages::CloseAction::Navigate: {
      const std::string held = entry->shell_navigation;
      note_event(platform, label, pages::NoteEvent::PageOnItsWay);
      renew_page_process_for_notifications(platform, *entry);
      load_for_shell(platform, label, *entry, held);
      return;
    }
  }
}

void set_web_background(GtkWindowEntry& entry, bool web) {
  entry.web_background = web;
  const Colour& loader = entry.loader_colour;
  set_view_background(entry.view, web ? GdkRGBA{1.0, 1.0, 1.0, 1.0}
                                      : GdkRGBA{loader.red / 255.0, loader.green / 255.0, loader.blue / 255.0, 1.0});
}

GtkWindowEntry* find_window(Platform& platform, std::string_view label) {
  auto found = platform.windows.find(label);
  return found == platform.windows.end() ? nullptr : &found->second;
}

GtkWindowEntry* find_window_of_view(Platform& platform, WebKitWebView* view, std::string* label) {
  for (auto& [name, entry] : platform.windows) {
    if (entry.view != view) continue;
    if (label) *label = name;
    return &entry;
  }
  if (auto popup = platform.hidden_popups.find(view); popup != platform.hidden_popups.end()) {
    if (label) *label = popup->second;
    return find_window(platform, popup->second);
  }
  return nullptr;
}

void connect_window_signal(Platform& platform, const std::string& label, gpointer instance, const char* signal,
                           GCallback callback, bool after) {
  g_signal_connect_data(instance, signal, callback, new WindowContext{&platform, label}, free_context,
                        after ? G_CONNECT_AFTER : GConnectFlags(0));
}

Result<void> platform_create_window(Core& core, const WindowConfig& config) {
  Platform& platform = *core.platform;
  if (platform.windows.count(config.label)) {
    return fail("a window labelled '" + config.label + "' already exists");
  }
  WebKitWebContext* web_context = webkit_web_context_get_default();
  static bool context_prepared = false;
  if (!context_prepared) {
    prepare_web_context(platform, web_context);
    context_prepared = true;
  }

  GtkWidget* window = gtk_application_window_new(platform.application.get());
  if (!window) return fail("the window could not be created");
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);

  GtkWidget* view = webkit_web_view_new_with_context(web_context);
  if (paint_without_compositing()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Until the loader page's first frame the view paints nothing (the
  // window's light theme colour shows) and then WebKit's white: both are the
  // loader's colour here, the first through a backdrop behind the view. The
  // view turns white, the web's default, once a page of the web commits.
  const GdkRGBA background{config.background.red / 255.0, config.background.green / 255.0,
                           config.background.blue / 255.0, 1.0};
  set_view_background(WEBKIT_WEB_VIEW(view), background);
  GtkWidget* backdrop = gtk_event_box_new();
  const GObjectOwner<GtkCssProvider> css(gtk_css_provider_new());
  const GMemoryOwner<gchar> colour(gdk_rgba_to_string(&background));
  const GMemoryOwner<gchar> rule(g_strdup_printf("* { background-color: %s; }", colour.get()));
  gtk_css_provider_load_from_data(css.get(), rule.get(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(backdrop), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_container_add(GTK_CONTAINER(backdrop), view);
  // The shell's note lies over the page: a page that moved when it came and
  // went would take clicks meant elsewhere.
  GtkWidget* layers = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), layers);
  GtkWindowEntry& entry = platform.windows[config.label];
  entry.window = GTK_WINDOW(window);
  entry.view = WEBKIT_WEB_VIEW(view);
  entry.awaiting_commit = true;
  entry.loader_colour = config.background;
  gtk_container_add(GTK_CONTAINER(layers), backdrop);
  gtk_overlay_add_overlay(GTK_OVERLAY(layers), make_note(platform, config.label));
  trace_web_view_start(web_context, WEBKIT_WEB_VIEW(view));

  auto connect = [&](gpointer instance, const char* signal, GCallback callback) {
    connect_window_signal(platform, config.label, instance, signal, callback);
  };
  connect(view, "load-changed", G_CALLBACK(on_load_changed));
  connect(view, "load-failed", G_CALLBACK(on_load_failed));
  connect(window, "delete-event", G_CALLBACK(on_delete));
  connect(view, "close", G_CALLBACK(on_view_close));
  connect(window, "destroy", G_CALLBACK(on_destroy));
  attach_page_policy(platform, config.label, WEBKIT_WEB_VIEW(view));
  attach_web_process_watch(platform, config.label, WEBKIT_WEB_VIEW(view));
  attach_script_dialogs(platform, config.label, WEBKIT_WEB_VIEW(view));
  attach_spelling(WEBKIT_WEB_VIEW(view));
  note_window_created(core, config.label);
  fit_window_to_work_area(GTK_WINDOW(window), config.inner_size, config.min_inner_size);

  note_event(platform, config.label, pages::NoteEvent::PageOnItsWay);
  load_for_shell(platform, config.label, entry, builtin_address(config.address));
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);  // the document takes it once loaded
  startup_trace("window shown");
  return {};
}

void platform_navigate(Core& core, const std::string& label, const std::string& url) {
  GtkWindowEntry* entry = find(core, label);
  if (!entry) return;
  // Scripts waiting for the page being replaced have nowhere to go now.
  entry->pending_scripts.clear();
  entry->shown_scripts.clear();
  if (entry->close.on(pages::CloseEvent::ShellNavigation) == pages::CloseAction::Navigate) {
    note_event(*core.platform, label, pages::NoteEvent::PageOnItsWay);
    renew_page_process_for_notifications(*core.platform, *entry);
    load_for_shell(*core.platform, label, *entry, url);
    return;
  }
  // Held until the close is answered; its scripts wait for it.
  entry->shell_navigation = url;
  entry->awaiting_commit = true;
}

void platform_eval(Core& core, const std::string& label, const std::string& script) {
  GtkWindowEntry* entry = find(core, label);
  if (!entry) return;
  entry->shown_scripts.push_back(script);
  if (entry->awaiting_commit || webkit_web_view_is_loading(entry->view)) {
    entry->pending_scripts.push_back(script);
    return;
  }
  run_script(*core.platform, label, entry->view, script);
}

void platform_restore(Core& core, const std::string& label) {
  GtkWindowEntry* entry = find(core, label);
  if (!entry) return;
  gtk_window_deiconify(entry->window);
}

void platform_focus(Core& core, const std::string& label) {
  GtkWindowEntry* entry = find(core, label);
  if (!entry) return;
  // With the token of the launch that asked for it, the window comes forward
  // as the launch's own (X11 startup ids carry its time, Wayland tokens are
  // passed on to the compositor) even where focus stealing is prevented.
  if (std::string startup_id = std::exchange(core.platform->startup_id, {}); !startup_id.empty()) {
    gtk_window_set_startup_id(entry->window, startup_id.c_str());
    gtk_window_present(entry->window);
    return;
  }
  guint32 timestamp = GDK_CURRENT_TIME;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(entry->window));
  // A real server timestamp lets the window manager treat the request as the
  // user's own rather than as focus stealing.
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) timestamp = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(entry->window, timestamp);
}

}  // namespace quelmar::toolkit
