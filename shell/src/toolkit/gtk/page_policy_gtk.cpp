// What pages and people may do with the web view: the page rules carried out
// through WebKit's signals. New windows and followed mailto: links go to the
// desktop's default handlers; everything else the view cannot show, history,
// authentication and a browser's context-menu items are refused, and so is
// every permission but those of the window's page (permissions_gtk.cpp).
#include <mutex>

#include "pages/page_rules.h"
#include "pages/shell_keys.h"
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

GtkWindowEntry* entry_of(gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  return find_window(*context->platform, context->label);
}

Platform* entry_platform(gpointer data) { return static_cast<WindowSignalContext*>(data)->platform; }

bool shows_builtin_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return !uri || std::string_view(uri).starts_with(platform_builtin_origin());
}

const char* address_of(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  GtkWindowEntry* entry = entry_of(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Every frame's document comes this way: one of another origin leaves
    // downloads that cannot name their frame unattributable.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (entry && !webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        pages::frame_is_foreign(uri ? uri : "", trusted_address(*entry_platform(data)->core))) {
      entry->foreign_frame = true;
    }
    return FALSE;  // WebKit's: show or download
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (!entry) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // WebKit asks "create" next, which the window's pop-up life answers.
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  // History would lead back to the loader page, which turns forever; a reload
  // there would wipe a failure text.
  if (kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD || (kind == WEBKIT_NAVIGATION_TYPE_RELOAD && shows_builtin_page(view))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const char* address = address_of(action);
  switch (pages::decide_navigation(address, webkit_navigation_action_is_user_gesture(action),
                                   platform_builtin_origin())) {
    case pages::Navigation::Allow:
      return use_with_page_policies(*entry_platform(data), decision, address);
    case pages::Navigation::OpenInDefaultHandler:
      ask_launch(*entry_platform(data), static_cast<WindowSignalContext*>(data)->label, action, address);
      break;
    case pages::Navigation::Refuse:
      break;
  }
  // Ignored rather than failed: the page stays, with no error page over it.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open and friends: no window of WebKit's own ever opens.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  return ask_new_window(*context->platform, context->label, view, action);
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer) {
  webkit_notification_close(notification);
  return TRUE;
}

// HTTP authentication and client certificates alike: no prompt, and the
// request goes on without credentials, so the page gets the server's answer
// to that (a 401 page, a refused handshake) instead of a load stopped halfway.
gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
  webkit_authentication_request_authenticate(request, nullptr);
  return TRUE;
}

bool spelling_item(WebKitContextMenuAction action) {
  return action == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS || action == WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND;
}

bool editing_or_link_item(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      return true;
    default:
      return false;
  }
}

// Only a misspelt word's suggestions, editing items and copying a link's
// address stay: the rest belong to a browser (history, reload, new windows,
// saving, the inspector). A line parts the suggestions from the rest.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  int suggestions = 0;
  for (GList* item = items; item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
    if (webkit_context_menu_item_is_separator(entry) || !(spelling_item(action) || editing_or_link_item(action))) {
      webkit_context_menu_remove(menu, entry);
    } else if (spelling_item(action)) {
      ++suggestions;
    }
  }
  g_list_free(items);
  if (suggestions > 0 && webkit_context_menu_get_n_items(menu) > static_cast<guint>(suggestions)) {
    webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), suggestions);
  }
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

void zoom(WebKitWebView* view, pages::Zoom change) {
  webkit_web_view_set_zoom_level(view, pages::next_zoom(webkit_web_view_get_zoom_level(view), change));
}

pages::KeyPress key_press_of(const GdkEventKey* event) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  pages::KeyPress press{pages::Key::Other, (modifiers & GDK_CONTROL_MASK) != 0, (modifiers & GDK_SHIFT_MASK) != 0,
                        (modifiers & GDK_MOD1_MASK) != 0};
  switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_F5: press.key = pages::Key::F5; break;
    case GDK_KEY_r: press.key = pages::Key::R; break;
    case GDK_KEY_equal: case GDK_KEY_plus: case GDK_KEY_KP_Add: press.key = pages::Key::Plus; break;
    case GDK_KEY_minus: case GDK_KEY_underscore: case GDK_KEY_KP_Subtract: press.key = pages::Key::Minus; break;
    case GDK_KEY_0: case GDK_KEY_KP_0: case GDK_KEY_KP_Insert: press.key = pages::Key::Zero; break;
    case GDK_KEY_Left: case GDK_KEY_KP_Left: press.key = pages::Key::Left; break;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: press.key = pages::Key::Right; break;
    case GDK_KEY_BackSpace: press.key = pages::Key::Backspace; break;
    case GDK_KEY_Back: press.key = pages::Key::BrowserBack; break;
    case GDK_KEY_Forward: press.key = pages::Key::BrowserForward; break;
    case GDK_KEY_p: press.key = pages::Key::P; break;
    case GDK_KEY_f: press.key = pages::Key::F; break;
    default: break;
  }
  return press;
}

// Carries out the rule for a key the page did not take; whether the key
// stops here.
gboolean act_on_key(GtkWindowEntry& entry, const GdkEventKey* event) {
  switch (pages::decide_key(key_press_of(event), false, shows_builtin_page(entry.view))) {
    case pages::KeyAction::LeaveToPage:
      return FALSE;
    case pages::KeyAction::Nothing:
      break;
    case pages::KeyAction::ZoomIn:
      zoom(entry.view, pages::Zoom::In);
      break;
    case pages::KeyAction::ZoomOut:
      zoom(entry.view, pages::Zoom::Out);
      break;
    case pages::KeyAction::ZoomReset:
      zoom(entry.view, pages::Zoom::Reset);
      break;
    case pages::KeyAction::Reload:
      webkit_web_view_reload(entry.view);
      break;
    case pages::KeyAction::ReloadBypassingCache:
      webkit_web_view_reload_bypass_cache(entry.view);
      break;
  }
  return TRUE;
}

// Every key reaches the window first, the page's keys among them. Those go
// on to the view, which hands them to the page and, once the page has
// answered, sends the ones it did not use through the window again: a key
// WebKit gives back unhandled comes to on_key_left_by_page. A key typed
// while the view lacks the focus (on the download note's button, say) has
// no page to ask.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  GtkWindowEntry* entry = entry_of(data);
  if (!entry) return FALSE;
  // The same key given back by the view is not a second press.
  if (event->time != entry->last_key_time || event->hardware_keycode != entry->last_key_code) {
    ++entry->input_serial;
    entry->last_key_time = event->time;
    entry->last_key_code = event->hardware_keycode;
  }
  if (gtk_window_get_focus(entry->window) != GTK_WIDGET(entry->view)) return act_on_key(*entry, event);
  return FALSE;
}

// Connected after WebKit's own handler, which stops every key it sends to
// the page: this one runs only for a key the page gave back unhandled (its
// keydown not prevented, no editing used it).
gboolean on_key_left_by_page(GtkWidget*, GdkEventKey* event, gpointer data) {
  GtkWindowEntry* entry = entry_of(data);
  return entry ? act_on_key(*entry, event) : FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer data) {
  if (GtkWindowEntry* entry = entry_of(data)) ++entry->input_serial;
  return FALSE;
}

gboolean on_scroll(GtkWidget* view, GdkEventScroll* event, gpointer) {
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  double dx = 0, dy = 0;
  if (event->direction == GDK_SCROLL_UP || (gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy) && dy < 0)) {
    zoom(WEBKIT_WEB_VIEW(view), pages::Zoom::In);
  } else if (event->direction == GDK_SCROLL_DOWN || dy > 0) {
    zoom(WEBKIT_WEB_VIEW(view), pages::Zoom::Out);
  }
  return TRUE;
}

}  // namespace

void attach_page_policy(Platform& platform, const std::string& label, WebKitWebView* view) {
  auto connect = [&](gpointer instance, const char* signal, GCallback callback) {
    connect_window_signal(platform, label, instance, signal, callback);
  };
  connect(view, "decide-policy", G_CALLBACK(on_decide_policy));
  connect(view, "create", G_CALLBACK(on_create));
  connect(view, "context-menu", G_CALLBACK(on_context_menu));
  connect(view, "button-press-event", G_CALLBACK(on_button_press));
  connect(view, "scroll-event", G_CALLBACK(on_scroll));
  connect_window_signal(platform, label, view, "key-press-event", G_CALLBACK(on_key_left_by_page), true);
  g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), nullptr);
  attach_permissions(platform, label, view);
  attach_notifications(platform, label, view);
  GtkWindowEntry* entry = find_window(platform, label);
  if (!entry) return;
  connect(entry->window, "key-press-event", G_CALLBACK(on_key_press));
  // Two clicks within the desktop's double-click time are one double-click.
  gint double_click_ms = 400;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(entry->window)), "gtk-double-click-time", &double_click_ms, nullptr);
  pages::PopupTiming timing;
  timing.double_click_ms = double_click_ms;
  entry->popups = pages::PopupLife(timing);
}

void attach_view_guards(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), nullptr);
  g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), nullptr);
}

void launch_default_handler(GtkWidget* parent, const std::string& address) {
  const GObjectOwner<GdkAppLaunchContext> context(gdk_display_get_app_launch_context(gtk_widget_get_display(parent)));
  // Asynchronous: a handler started over D-Bus may take its time, and the
  // window must not wait for it.
  g_app_info_launch_default_for_uri_async(address.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr, nullptr,
                                          nullptr);
}

}  // namespace quelmar::toolkit
