// New windows and pop-ups that start blank, carried out for WebKit: the
// window's PopupLife (pages/popup_life.h) decides; this translates WebKit's
// signals into its events and does what it answers. A pop-up is a hidden
// view related to the page's own, never shown.
#include "pages/popup_life.h"
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

struct HiddenPopup {
  Platform* platform;
  std::string label;  // the window whose page opened it
  pages::PopupId id;
  WebKitWebView* view;
  bool closing = false;
};

std::int64_t now_ms() { return g_get_monotonic_time() / 1000; }

gboolean close_now(gpointer data) {
  auto* popup = static_cast<HiddenPopup*>(data);
  popup->platform->hidden_popups.erase(popup->view);
  WebKitWebView* view = popup->view;
  delete popup;  // before the view's signals could reach it again
  g_signal_handlers_disconnect_by_data(view, data);
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

// Never from inside one of the view's own signals.
void close_later(HiddenPopup& popup) {
  if (std::exchange(popup.closing, true)) return;
  g_idle_add(close_now, &popup);
}

HiddenPopup* popup_of(Platform& platform, pages::PopupId id) {
  for (const auto& [view, label] : platform.hidden_popups) {
    auto* popup = static_cast<HiddenPopup*>(g_object_get_data(G_OBJECT(view), "quelmar-popup"));
    if (popup && popup->id == id && popup->label == label) return popup;
  }
  return nullptr;
}

void arm_clock(Platform& platform, const std::string& label);

struct ClockKey {
  Platform* platform;
  std::string label;
};

gboolean on_clock(gpointer data) {
  auto& key = *static_cast<ClockKey*>(data);
  GtkWindowEntry* entry = find_window(*key.platform, key.label);
  if (!entry) return G_SOURCE_REMOVE;
  entry->popup_clock = 0;
  const pages::PopupsExpired expired = entry->popups.expire(now_ms());
  for (pages::PopupId id : expired.ended) {
    if (HiddenPopup* popup = popup_of(*key.platform, id)) close_later(*popup);
  }
  if (expired.tell) tell_refusal(*key.platform, key.label, *expired.tell);
  arm_clock(*key.platform, key.label);
  return G_SOURCE_REMOVE;
}

// One timer a window, for the first of its pop-ups' deadlines.
void arm_clock(Platform& platform, const std::string& label) {
  GtkWindowEntry* entry = find_window(platform, label);
  if (!entry) return;
  if (entry->popup_clock) g_source_remove(std::exchange(entry->popup_clock, 0));
  const auto deadline = entry->popups.next_deadline();
  if (!deadline) return;
  const auto wait = std::max<std::int64_t>(0, *deadline - now_ms());
  entry->popup_clock = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait), on_clock,
                                          new ClockKey{&platform, label},
                                          [](gpointer key) { delete static_cast<ClockKey*>(key); });
}

// A step about one pop-up: its launch and telling as for the window, then
// its close.
void carry_out(HiddenPopup& popup, const pages::PopupStep& step) {
  carry_out_step(*popup.platform, popup.label, step);
  if (step.close) close_later(popup);
  arm_clock(*popup.platform, popup.label);
}

HiddenPopup* live_popup(gpointer data) {
  auto* popup = static_cast<HiddenPopup*>(data);
  if (!popup->closing && !find_window(*popup->platform, popup->label)) close_later(*popup);  // its window is gone
  return popup->closing ? nullptr : popup;
}

// What the engine answered: a download, or a page.
bool is_download(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  return (disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0) ||
         !webkit_response_policy_decision_is_mime_type_supported(decision);
}

gboolean answer(WebKitPolicyDecision* decision, const pages::PopupStep& step) {
  switch (step.answer) {
    case pages::PopupStep::Answer::Allow:
      webkit_policy_decision_use(decision);
      break;
    case pages::PopupStep::Answer::Download:
      // The context's downloads decide and save it.
      webkit_policy_decision_download(decision);
      break;
    default:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  HiddenPopup* popup = live_popup(data);
  GtkWindowEntry* entry = popup ? find_window(*popup->platform, popup->label) : nullptr;
  if (!entry) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  pages::PopupStep step;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    step = webkit_response_policy_decision_is_main_frame_main_resource(response)
               ? entry->popups.response(popup->id, is_download(response), uri ? uri : "", now_ms())
               : pages::PopupStep{pages::PopupStep::Answer::Allow, 0, {}, {}, false};  // its frames' documents
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    step = entry->popups.navigation(popup->id, uri ? uri : "", webkit_navigation_action_is_redirect(action),
                                    trusted_address(*popup->platform->core), now_ms());
  }
  answer(decision, step);
  carry_out(*popup, step);
  return TRUE;
}

void forget(gpointer data) {
  HiddenPopup* popup = live_popup(data);
  GtkWindowEntry* entry = popup ? find_window(*popup->platform, popup->label) : nullptr;
  if (entry) carry_out(*popup, entry->popups.gone(popup->id));
}

// The pop-up's own script may try what the page could: no window shows.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The engine could not be reached or gave no answer; a load ended by the
// life's own answer (ignored, downloaded) is no failure of the engine's.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  HiddenPopup* popup = live_popup(data);
  GtkWindowEntry* entry = popup ? find_window(*popup->platform, popup->label) : nullptr;
  if (entry && error && error->domain != WEBKIT_POLICY_ERROR) carry_out(*popup, entry->popups.fetch_failed(popup->id));
  return FALSE;
}

// The view's address changes with each committed load and, without one,
// when the page writes a document into it.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  HiddenPopup* popup = live_popup(data);
  GtkWindowEntry* entry = popup ? find_window(*popup->platform, popup->label) : nullptr;
  const char* uri = webkit_web_view_get_uri(view);
  if (entry) carry_out(*popup, entry->popups.document_changed(popup->id, uri ? uri : ""));
}

void on_close(WebKitWebView*, gpointer data) { forget(data); }

void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) { forget(data); }

// Downloads end on the context's side: "finished" comes after a failure too.
struct DownloadOwner {
  Platform* platform;
  std::string label;
  pages::PopupId id;
};

void on_popup_download_finished(WebKitDownload*, gpointer data) {
  auto& owner = *static_cast<DownloadOwner*>(data);
  GtkWindowEntry* entry = find_window(*owner.platform, owner.label);
  HiddenPopup* popup = popup_of(*owner.platform, owner.id);
  if (entry && popup) carry_out(*popup, entry->popups.download_ended(owner.id));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& platform = *static_cast<Platform*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view || !platform.hidden_popups.contains(view)) return;
  auto* popup = static_cast<HiddenPopup*>(g_object_get_data(G_OBJECT(view), "quelmar-popup"));
  if (!popup) return;
  g_signal_connect_data(download, "finished", G_CALLBACK(on_popup_download_finished),
                        new DownloadOwner{&platform, popup->label, popup->id},
                        [](gpointer owner, GClosure*) { delete static_cast<DownloadOwner*>(owner); },
                        GConnectFlags{});
}

GtkWidget* open_hidden_popup(Platform& platform, const std::string& label, pages::PopupId id,
                             WebKitWebView* opener) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
  g_object_ref_sink(view);  // ours: WebKit takes none, and no window ever holds it
  auto* popup = new HiddenPopup{&platform, label, id, view};
  platform.hidden_popups[view] = label;
  g_object_set_data(G_OBJECT(view), "quelmar-popup", popup);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), popup);
  g_signal_connect(view, "create", G_CALLBACK(on_create), popup);
  g_signal_connect(view, "close", G_CALLBACK(on_close), popup);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), popup);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), popup);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), popup);
  // The main view's rules: permissions, authentication, the app's dialogs.
  attach_view_guards(view);
  attach_script_dialogs(platform, label, view);
  return GTK_WIDGET(view);
}

}  // namespace

// A refusal the user could notice is told by the window's note, and so to
// screen readers.
void tell_refusal(Platform& platform, const std::string& label, const std::string& text) {
  show_note(platform, label, Note{text, true, std::nullopt, {}});
}

void carry_out_step(Platform& platform, const std::string& label, const pages::PopupStep& step) {
  GtkWindowEntry* entry = find_window(platform, label);
  if (step.launch && entry) launch_default_handler(GTK_WIDGET(entry->window), *step.launch);
  if (step.tell) tell_refusal(platform, label, *step.tell);
}

GtkWidget* ask_new_window(Platform& platform, const std::string& label, WebKitWebView* opener,
                          WebKitNavigationAction* action) {
  GtkWindowEntry* entry = find_window(platform, label);
  if (!entry) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const pages::PopupStep step = entry->popups.new_window(
      uri ? uri : "", {webkit_navigation_action_is_user_gesture(action) != FALSE, entry->input_serial}, now_ms());
  GtkWidget* made = step.answer == pages::PopupStep::Answer::CreateHiddenView
                        ? open_hidden_popup(platform, label, step.popup, opener)
                        : nullptr;
  carry_out_step(platform, label, step);
  arm_clock(platform, label);
  return made;
}

bool ask_launch(Platform& platform, const std::string& label, WebKitNavigationAction* action, const char* address) {
  GtkWindowEntry* entry = find_window(platform, label);
  if (!entry || !entry->popups.launch(address, {webkit_navigation_action_is_user_gesture(action) != FALSE,
                                                entry->input_serial},
                                      now_ms())) {
    return false;
  }
  launch_default_handler(GTK_WIDGET(entry->window), address);
  return true;
}

void attach_hidden_popups(Platform& platform, WebKitWebContext* context) {
  // After the downloads' own handler, which attributes the download to the
  // window whose page opened the pop-up.
  g_signal_connect_after(context, "download-started", G_CALLBACK(on_download_started), &platform);
}

}  // namespace quelmar::toolkit
