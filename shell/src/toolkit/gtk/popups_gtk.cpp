// Pop-ups that start blank: a page opens an empty window on a click
// (window.open('')) and sends it to an address once a request has answered.
// The page gets a hidden view related to its own, which is never shown; the
// address it is sent to goes where a link with a target would, an engine
// download is saved, and the view is gone once sent or after ten seconds.
#include "pages/page_rules.h"
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

constexpr guint kPopupSeconds = 10;

struct HiddenPopup {
  Platform* platform;
  std::string label;  // the window whose page opened it
  WebKitWebView* view;
  guint timer = 0;
  bool sent = false;
  bool fetching = false;  // an engine address, loading to see whether it is a download
  bool closing = false;
};

gboolean close_now(gpointer data) {
  auto* popup = static_cast<HiddenPopup*>(data);
  if (popup->timer) g_source_remove(popup->timer);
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

gboolean on_timeout(gpointer data) {
  auto* popup = static_cast<HiddenPopup*>(data);
  popup->timer = 0;
  close_later(*popup);
  return G_SOURCE_REMOVE;
}

void launch(HiddenPopup& popup, const char* address) {
  if (GtkWindowEntry* entry = find_window(*popup.platform, popup.label)) {
    launch_default_handler(GTK_WIDGET(entry->window), address);
  }
}

// What the page sent its pop-up to: a response of the engine's that is not
// a download is an engine page, which goes to the browser as other addresses do.
bool is_download(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  return (disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0) ||
         !webkit_response_policy_decision_is_mime_type_supported(decision);
}

gboolean on_response(HiddenPopup& popup, WebKitPolicyDecision* decision) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!popup.fetching) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  popup.fetching = false;
  if (is_download(response_decision)) {
    // The context's downloads decide and save it; the view goes once it has started.
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  const char* address = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
  if (address) launch(popup, address);
  webkit_policy_decision_ignore(decision);
  close_later(popup);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& popup = *static_cast<HiddenPopup*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return on_response(popup, decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !popup.sent && pages::is_blank_address(address)) {
    return FALSE;  // the blank document the page writes into
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !popup.sent) {
    popup.sent = true;
    switch (pages::decide_popup_address(address, trusted_address(*popup.platform->core))) {
      case pages::PopupAddress::FetchFromEngine:
        popup.fetching = true;
        return FALSE;
      case pages::PopupAddress::OpenInDefaultBrowser:
      case pages::PopupAddress::OpenInMailProgram:
        launch(popup, address.c_str());
        break;
      case pages::PopupAddress::Nothing:
        break;
    }
  }
  webkit_policy_decision_ignore(decision);
  if (popup.sent && !popup.fetching) close_later(popup);
  return TRUE;
}

// The pop-up's own script may try what the page could: none of it shows.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_close(WebKitWebView*, gpointer data) { close_later(*static_cast<HiddenPopup*>(data)); }

void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  close_later(*static_cast<HiddenPopup*>(data));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& platform = *static_cast<Platform*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view || !platform.hidden_popups.contains(view)) return;
  auto* popup = static_cast<HiddenPopup*>(g_object_get_data(G_OBJECT(view), "quelmar-popup"));
  if (popup) close_later(*popup);
}

}  // namespace

GtkWidget* open_hidden_popup(Platform& platform, const std::string& label, WebKitWebView* opener) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
  g_object_ref_sink(view);  // ours: WebKit takes none, and no window ever holds it
  auto* popup = new HiddenPopup{&platform, label, view};
  platform.hidden_popups[view] = label;
  g_object_set_data(G_OBJECT(view), "quelmar-popup", popup);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), popup);
  g_signal_connect(view, "create", G_CALLBACK(on_create), popup);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), popup);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), popup);
  g_signal_connect(view, "close", G_CALLBACK(on_close), popup);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), popup);
  popup->timer = g_timeout_add_seconds(kPopupSeconds, on_timeout, popup);
  return GTK_WIDGET(view);
}

void attach_hidden_popups(Platform& platform, WebKitWebContext* context) {
  // After the downloads' own handler, which attributes the download to the
  // window whose page opened the pop-up.
  g_signal_connect_after(context, "download-started", G_CALLBACK(on_download_started), &platform);
}

}  // namespace quelmar::toolkit
