// What the window's page may reach of the desktop, as pages/permission_life.h
// decides, through WebKit's permission requests: the engine's origin has
// notifications from its process's start (WebKit asks for them as it starts
// each web process), its pages play sound without a click, and its
// microphone and camera are the app's question, held for the run; every
// other request is refused without a word.
#include "pages/page_rules.h"
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

using pages::PermissionKind;

constexpr char kNotificationService[] = "org.freedesktop.Notifications";
// The bus daemon answers at once; a bus that does not is no service.
constexpr int kBusAnswerMs = 1000;

PermissionKind kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return PermissionKind::Other;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::Other;  // the screen
  const bool audio = webkit_user_media_permission_is_for_audio_device(media);
  const bool video = webkit_user_media_permission_is_for_video_device(media);
  if (audio && video) return PermissionKind::MicrophoneAndCamera;
  if (audio) return PermissionKind::Microphone;
  if (video) return PermissionKind::Camera;
  return PermissionKind::Other;
}

// WebKit names no frame with a request; it refuses frames of other origins
// notifications by itself, so such a request is the top document's (or a
// frame's of its origin). Microphone and camera it lets a frame of another
// origin ask for once the page allows it to: while such a frame is in the
// page, the request may be the frame's.
pages::Asker asker_of(Platform& platform, const GtkWindowEntry& entry, PermissionKind kind) {
  if (kind != PermissionKind::Notifications && entry.foreign_frame) return pages::Asker::Other;
  const char* uri = webkit_web_view_get_uri(entry.view);
  return pages::asker_of(uri ? uri : "", true, trusted_address(*platform.core));
}

void ask(Platform& platform, PermissionKind kind);

void carry_out(Platform& platform, const pages::PermissionActions& actions) {
  for (const auto& action : actions) {
    if (action.kind == pages::PermissionAction::Kind::Ask) {
      ask(platform, action.question);
      continue;
    }
    auto found = platform.permission_requests.find(action.request);
    if (found == platform.permission_requests.end()) continue;
    GObjectOwner<WebKitPermissionRequest> request = std::move(found->second);
    platform.permission_requests.erase(found);
    // Refused, a page's getUserMedia() fails with NotAllowedError.
    if (action.kind == pages::PermissionAction::Kind::Grant) {
      webkit_permission_request_allow(request.get());
    } else {
      webkit_permission_request_deny(request.get());
    }
  }
}

struct Question {
  Platform* platform;
  bool answered = false;
};

void on_question_response(GtkDialog* box, gint response, gpointer data) {
  auto* question = static_cast<Question*>(data);
  Platform& platform = *question->platform;
  question->answered = true;
  gtk_widget_destroy(GTK_WIDGET(box));  // and with it the question's data
  // Escape and the window's close button answer as "Don't allow" does.
  carry_out(platform, platform.permissions.answered(response == GTK_RESPONSE_ACCEPT));
}

// Gone with its window, unanswered: nobody allowed anything.
void on_question_destroy(GtkWidget*, gpointer data) {
  std::unique_ptr<Question> question(static_cast<Question*>(data));
  if (!question->answered) carry_out(*question->platform, question->platform->permissions.answered(false));
}

// The app's question, in front of the window like the leave question: its
// text is what screen readers hear of it, and "Don't allow" is the default
// and focused button, so Return refuses as Escape does.
void ask(Platform& platform, PermissionKind kind) {
  GtkWindowEntry* window = find_window(platform, platform.question_label);
  if (!window) return carry_out(platform, platform.permissions.answered(false));
  const pages::MediaQuestion text = pages::media_question(kind);
  GtkWidget* box = gtk_message_dialog_new(window->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), text.title.c_str());
  const std::string allow = "_" + text.allow;
  const std::string refuse = "_" + text.refuse;
  gtk_dialog_add_button(GTK_DIALOG(box), allow.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_add_button(GTK_DIALOG(box), refuse.c_str(), GTK_RESPONSE_REJECT);
  // The default button also has the focus when the dialog opens.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_REJECT);
  atk_object_set_name(gtk_widget_get_accessible(box), text.text.c_str());
  auto* question = new Question{&platform};
  g_signal_connect(box, "response", G_CALLBACK(on_question_response), question);
  g_signal_connect(box, "destroy", G_CALLBACK(on_question_destroy), question);
  gtk_widget_show_all(box);
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  Platform& platform = *context->platform;
  GtkWindowEntry* entry = find_window(platform, context->label);
  if (!entry) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  const PermissionKind kind = kind_of(request);
  const pages::PermissionRequestId id = ++platform.last_permission_request;
  platform.permission_requests.emplace(id, GObjectOwner<WebKitPermissionRequest>(
                                               WEBKIT_PERMISSION_REQUEST(g_object_ref(request))));
  if (!platform.permissions.asking()) platform.question_label = context->label;
  carry_out(platform, platform.permissions.requested(id, kind, asker_of(platform, *entry, kind)));
  return TRUE;
}

// Whether the session bus has a notification service, running or started
// on demand; asked of the bus itself, so no service is started by it.
bool notification_service_on_bus(GDBusConnection* bus) {
  if (!bus) return false;
  const GVariantOwner owned(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kNotificationService), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusAnswerMs,
      nullptr, nullptr));
  if (!owned) return false;
  gboolean has_owner = FALSE;
  g_variant_get(owned.get(), "(b)", &has_owner);
  if (has_owner) return true;
  const GVariantOwner activatable(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kBusAnswerMs, nullptr, nullptr));
  if (!activatable) return false;
  const GVariantOwner names(g_variant_get_child_value(activatable.get(), 0));
  const GMemoryOwner<const gchar*> list(g_variant_get_strv(names.get(), nullptr));
  for (const gchar* const* name = list.get(); name && *name; ++name) {
    if (g_str_equal(*name, kNotificationService)) return true;
  }
  return false;
}

// Each new web process learns here which origins have notifications. With
// no service to show them, the engine's origin is refused them too, so that
// its page's notifications fail (their `error` event) instead of going
// nowhere.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  Platform& platform = *static_cast<Platform*>(data);
  const auto origin = pages::origin_of(trusted_address(*platform.core));
  platform.notification_origin = origin.value_or("");
  if (!origin) return;
  WebKitSecurityOrigin* engine = webkit_security_origin_new_for_uri(origin->c_str());
  GList* origins = g_list_append(nullptr, engine);
  if (notification_service_on_bus(platform.bus.get())) {
    webkit_web_context_initialize_notification_permissions(context, origins, nullptr);
  } else {
    webkit_web_context_initialize_notification_permissions(context, nullptr, origins);
  }
  g_list_free(origins);
  webkit_security_origin_unref(engine);
}

}  // namespace

void prepare_notification_permissions(Platform& platform, WebKitWebContext* context) {
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_notification_permissions),
                   &platform);
}

void renew_page_process_for_notifications(Platform& platform, GtkWindowEntry& entry) {
  const auto origin = pages::origin_of(trusted_address(*platform.core));
  if (!origin || *origin == platform.notification_origin) return;
  // Ended at the shell's asking (BY_API): the page process watch leaves it
  // be, and the load that follows starts the new process.
  webkit_web_view_terminate_web_process(entry.view);
}

bool use_with_page_policies(Platform& platform, WebKitPolicyDecision* decision, const char* address) {
  if (pages::asker_of(address, true, trusted_address(*platform.core)) != pages::Asker::Engine) return false;
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  webkit_policy_decision_use_with_policies(decision, policies);
  g_object_unref(policies);
  return true;
}

void attach_permissions(Platform& platform, const std::string& label, WebKitWebView* view) {
  // Media capture is set up by WebKit only once a page asks for it.
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
  connect_window_signal(platform, label, view, "permission-request", G_CALLBACK(on_permission_request));
}

}  // namespace quelmar::toolkit
