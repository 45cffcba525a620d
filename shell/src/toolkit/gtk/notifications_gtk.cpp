// The page's notifications on the desktop, as pages/permission_life.h's
// NotificationLife decides, shown by the shell itself through the desktop's
// notification service (org.freedesktop.Notifications on the session bus)
// rather than by WebKit, so that each carries the app's name, icon and
// desktop entry, a flood is bounded, and a click brings the window forward.
// The service is first called when a page shows one; nothing waits on it.
// The window asks for attention with the urgency hint while it is not the
// active one.
#include <algorithm>
#include <chrono>

#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

using pages::NotificationAction;
using pages::NotificationId;

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kDefaultAction[] = "default";  // a click on the notification itself
constexpr int kServiceAnswerMs = 10'000;

void carry_out(Platform& platform, const std::string& label, const pages::NotificationActions& actions);

DesktopNotification* find(Platform& platform, NotificationId id) {
  auto found = platform.notifications.find(id);
  return found == platform.notifications.end() ? nullptr : &found->second;
}

NotificationId by_desktop_id(Platform& platform, guint32 desktop_id) {
  for (const auto& [id, shown] : platform.notifications) {
    if (desktop_id && shown.desktop_id == desktop_id) return id;
  }
  return 0;
}

void close_on_desktop(Platform& platform, guint32 desktop_id) {
  if (!platform.bus || !desktop_id) return;
  g_dbus_connection_call(platform.bus.get(), kService, kPath, kService, "CloseNotification",
                         g_variant_new("(u)", desktop_id), nullptr, G_DBUS_CALL_FLAGS_NONE, kServiceAnswerMs, nullptr,
                         nullptr, nullptr);
}

// Forgotten by the shell: the page's object is WebKit's again. `tell_page`:
// the page hears `close`, unless it closed it itself (WebKit tells a page
// no other end of its own).
void forget(Platform& platform, NotificationId id, bool tell_page) {
  auto found = platform.notifications.find(id);
  if (found == platform.notifications.end()) return;
  GObjectOwner<WebKitNotification> page = std::move(found->second.page);
  tell_page = tell_page && !found->second.closed_by_page;
  platform.notifications.erase(found);
  g_signal_handlers_disconnect_by_data(page.get(), &platform);
  if (tell_page) webkit_notification_close(page.get());
}

const char* text_of(const char* text) { return text ? text : ""; }

struct Showing {
  Platform* platform;
  NotificationId id;
};

void on_notify_answered(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Showing> showing(static_cast<Showing*>(data));
  Platform& platform = *showing->platform;
  GError* error = nullptr;
  const GVariantOwner answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
  const GErrorOwner failure(error);
  DesktopNotification* shown = find(platform, showing->id);
  guint32 desktop_id = 0;
  if (answer) g_variant_get(answer.get(), "(u)", &desktop_id);
  if (!shown) {
    // Withdrawn or replaced while on its way: it does not stay.
    if (desktop_id && by_desktop_id(platform, desktop_id) == 0) close_on_desktop(platform, desktop_id);
    return;
  }
  const std::string label = shown->label;
  if (!answer) return carry_out(platform, label, platform.notification_life.failed(showing->id));
  shown->desktop_id = desktop_id;
}

void on_service_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* parameters, gpointer data) {
  Platform& platform = *static_cast<Platform*>(data);
  guint32 desktop_id = 0;
  if (g_str_equal(signal, "ActivationToken") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    // Comes before ActionInvoked: the window comes forward with it, as it
    // does with a second start's.
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &desktop_id, &token);
    if (by_desktop_id(platform, desktop_id)) platform.startup_id = token;
    return;
  }
  if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &desktop_id, &action);
    const NotificationId id = by_desktop_id(platform, desktop_id);
    if (!id || !g_str_equal(action, kDefaultAction)) return;
    const std::string label = find(platform, id)->label;
    return carry_out(platform, label, platform.notification_life.clicked(id));
  }
  if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &desktop_id, &reason);
    const NotificationId id = by_desktop_id(platform, desktop_id);
    if (!id) return;
    const std::string label = find(platform, id)->label;
    carry_out(platform, label, platform.notification_life.closed_by_desktop(id));
  }
}

void listen_to_service(Platform& platform) {
  if (!platform.notification_signals.empty() || !platform.bus) return;
  for (const char* signal : {"ActionInvoked", "NotificationClosed", "ActivationToken"}) {
    platform.notification_signals.push_back(g_dbus_connection_signal_subscribe(
        platform.bus.get(), kService, kService, signal, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_service_signal,
        &platform, nullptr));
  }
}

void show_on_desktop(Platform& platform, NotificationId id, NotificationId replaces) {
  DesktopNotification* shown = find(platform, id);
  if (!shown) return;
  guint32 replaces_id = 0;
  if (DesktopNotification* old = find(platform, replaces)) {
    replaces_id = old->desktop_id;
    forget(platform, replaces, false);
  }
  if (!platform.bus) return carry_out(platform, shown->label, platform.notification_life.failed(id));
  listen_to_service(platform);
  const std::string identifier(platform.core->config->identity.identifier);
  WebKitNotification* page = shown->page.get();
  // Services read the body as markup: the page's text stays text.
  const GMemoryOwner<gchar> body(g_markup_escape_text(text_of(webkit_notification_get_body(page)), -1));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  const std::string desktop_entry(pages::kNotificationDesktopEntry);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
  const std::string app_name(pages::kNotificationAppName);
  g_dbus_connection_call(platform.bus.get(), kService, kPath, kService, "Notify",
                         g_variant_new("(susssasa{sv}i)", app_name.c_str(), replaces_id, identifier.c_str(),
                                       text_of(webkit_notification_get_title(page)), body.get(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kServiceAnswerMs, nullptr, on_notify_answered,
                         new Showing{&platform, id});
}

void set_clock(Platform& platform, const std::string& label);

void carry_out(Platform& platform, const std::string& label, const pages::NotificationActions& actions) {
  using K = NotificationAction::Kind;
  for (const auto& action : actions) {
    switch (action.kind) {
      case K::Show:
        show_on_desktop(platform, action.id, action.replaces);
        break;
      case K::Withdraw:
        if (DesktopNotification* shown = find(platform, action.id)) close_on_desktop(platform, shown->desktop_id);
        forget(platform, action.id, false);
        break;
      case K::Drop:
      case K::TellClose:
      case K::TellError:
        // WebKit can tell a page of no failure: the page hears `close`.
        forget(platform, action.id, true);
        break;
      case K::TellClick:
        if (DesktopNotification* shown = find(platform, action.id)) webkit_notification_clicked(shown->page.get());
        break;
      case K::BringForward:
        platform_restore(*platform.core, label);
        platform_focus(*platform.core, label);
        break;
      case K::AskAttention:
      case K::ClearAttention:
        if (GtkWindowEntry* entry = find_window(platform, label)) {
          gtk_window_set_urgency_hint(entry->window, action.kind == K::AskAttention);
        }
        break;
    }
  }
  set_clock(platform, label);
}

struct Clock {
  Platform* platform;
  std::string label;
};

gboolean on_clock(gpointer data) {
  auto* clock = static_cast<Clock*>(data);
  clock->platform->notification_clock = 0;
  carry_out(*clock->platform, clock->label,
            clock->platform->notification_life.tick(pages::NotificationLife::Clock::now()));
  return G_SOURCE_REMOVE;
}

void free_clock(gpointer data) { delete static_cast<Clock*>(data); }

// One timer, for the notification waiting for room.
void set_clock(Platform& platform, const std::string& label) {
  if (platform.notification_clock) g_source_remove(platform.notification_clock);
  platform.notification_clock = 0;
  const auto deadline = platform.notification_life.next_deadline();
  if (!deadline) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - pages::NotificationLife::Clock::now());
  platform.notification_clock = g_timeout_add_full(G_PRIORITY_DEFAULT, std::max<gint64>(wait.count(), 0), on_clock,
                                                   new Clock{&platform, label}, free_clock);
}

struct PageClose {
  Platform* platform;
  NotificationId id;
};

gboolean on_page_close_settled(gpointer data) {
  std::unique_ptr<PageClose> close(static_cast<PageClose*>(data));
  Platform& platform = *close->platform;
  DesktopNotification* shown = find(platform, close->id);
  if (!shown) return G_SOURCE_REMOVE;  // replaced meanwhile
  const std::string label = shown->label;
  carry_out(platform, label, platform.notification_life.closed_by_page(close->id));
  return G_SOURCE_REMOVE;
}

// The page's close(), or WebKit's own withdrawal when the page goes. WebKit
// also closes a notification just before showing the next of its tag: the
// withdrawal waits for the loop's next turn, so that the next one takes its
// place on the desktop instead.
void on_page_closed(WebKitNotification* page, gpointer data) {
  Platform& platform = *static_cast<Platform*>(data);
  const NotificationId id = webkit_notification_get_id(page);
  DesktopNotification* shown = find(platform, id);
  if (!shown || shown->closed_by_page) return;
  shown->closed_by_page = true;
  g_idle_add(on_page_close_settled, new PageClose{&platform, id});
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* page, gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  Platform& platform = *context->platform;
  GtkWindowEntry* entry = find_window(platform, context->label);
  if (!entry) {
    webkit_notification_close(page);
    return TRUE;
  }
  const NotificationId id = webkit_notification_get_id(page);
  const char* uri = webkit_web_view_get_uri(view);
  const pages::Asker asker = pages::asker_of(uri ? uri : "", true, trusted_address(*platform.core));
  platform.notifications[id] = DesktopNotification{
      GObjectOwner<WebKitNotification>(WEBKIT_NOTIFICATION(g_object_ref(page))), context->label};
  g_signal_connect(page, "closed", G_CALLBACK(on_page_closed), &platform);
  const char* tag = webkit_notification_get_tag(page);
  carry_out(platform, context->label,
            platform.notification_life.shown(id, asker, tag ? tag : "", gtk_window_is_active(entry->window),
                                             pages::NotificationLife::Clock::now()));
  return TRUE;  // not WebKit's own
}

void on_active_changed(GtkWindow* window, GParamSpec*, gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  carry_out(*context->platform, context->label,
            context->platform->notification_life.window_active(gtk_window_is_active(window)));
}

}  // namespace

void attach_notifications(Platform& platform, const std::string& label, WebKitWebView* view) {
  connect_window_signal(platform, label, view, "show-notification", G_CALLBACK(on_show_notification));
  if (GtkWindowEntry* entry = find_window(platform, label)) {
    connect_window_signal(platform, label, entry->window, "notify::is-active", G_CALLBACK(on_active_changed));
  }
}

}  // namespace quelmar::toolkit
