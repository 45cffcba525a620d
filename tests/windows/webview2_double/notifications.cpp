// A page's notifications (new Notification(...)), as the runtime raises them.
// Only an origin whose profile holds the notifications permission (granted
// and saved) may show one; any other gets the page's `error` event and
// nothing is raised. Else NotificationReceived: once the handler has
// returned (or its deferral is completed) the runtime shows its own
// notification unless Handled was set TRUE, which cannot be undone. The host
// that handles it tells the page: ReportShown, then ReportClicked and
// ReportClosed, each refused (ERROR_INVALID_STATE) before Handled or, for the
// last two, before ReportShown. The page's close() raises the
// notification's CloseRequested. The record says what the page heard.
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

#include "deferral.h"
#include "runtime.h"
#include "strictness.h"

namespace webview2_double {

namespace {

struct Notification : Object {
  int number = 0;  // from 1, in the order the page made them
  std::wstring origin, title, body, tag;
  BOOL silent = FALSE;
  BOOL handled = FALSE;
  bool shown = false;
  Handlers handlers;  // CloseRequested
};

struct NotificationArgs : Object {
  Notification* notification = nullptr;  // held
  bool deferred = false;
  bool acted = false;
  ~NotificationArgs() { release_interface(as<ICoreWebView2Notification>(notification)); }
};

// Every notification made, held for the program's life.
std::vector<Notification*>& made() {
  static std::vector<Notification*> notifications;
  return notifications;
}

template <class T, class Interface>
T& object_of(Interface* self) {
  return *static_cast<T*>(reinterpret_cast<Object*>(self));
}

HRESULT string_out(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = co_string(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::string name_of(const Notification& notification) { return "notification " + std::to_string(notification.number); }

// What the runtime does once the event is done with.
void act_on(NotificationArgs& args) {
  args.acted = true;
  const Notification& notification = *args.notification;
  record(notification.handled ? name_of(notification) + " left to the host"
                              : "runtime notification shown " + utf8(notification.title.c_str()));
}

// A report the host may make: refused before Handled, and (`after_shown`)
// before ReportShown.
HRESULT report(ICoreWebView2Notification* self, const char* what, bool after_shown) {
  auto& notification = object_of<Notification>(self);
  if (!notification.handled || (after_shown && !notification.shown)) {
    fault(std::string(what) + (notification.handled ? " before ReportShown" : " before Handled"));
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  record(name_of(notification) + " " + what);
  return S_OK;
}

const ICoreWebView2NotificationVtbl kNotification = [] {
  auto vtbl = base_vtable<ICoreWebView2NotificationVtbl, ICoreWebView2Notification>();
  vtbl.add_CloseRequested = [](ICoreWebView2Notification* self,
                               ICoreWebView2NotificationCloseRequestedEventHandler* handler,
                               EventRegistrationToken* token) {
    return object_of<Notification>(self).handlers.add("CloseRequested", reinterpret_cast<IUnknown*>(handler), token);
  };
  vtbl.ReportShown = [](ICoreWebView2Notification* self) {
    const HRESULT result = report(self, "ReportShown: the page hears show", false);
    if (SUCCEEDED(result)) object_of<Notification>(self).shown = true;
    return result;
  };
  vtbl.ReportClicked = [](ICoreWebView2Notification* self) {
    return report(self, "ReportClicked: the page hears click", true);
  };
  vtbl.ReportClosed = [](ICoreWebView2Notification* self) {
    return report(self, "ReportClosed: the page hears close", true);
  };
  vtbl.get_Title = [](ICoreWebView2Notification* self, LPWSTR* value) {
    return string_out(object_of<Notification>(self).title, value);
  };
  vtbl.get_Body = [](ICoreWebView2Notification* self, LPWSTR* value) {
    return string_out(object_of<Notification>(self).body, value);
  };
  vtbl.get_Tag = [](ICoreWebView2Notification* self, LPWSTR* value) {
    return string_out(object_of<Notification>(self).tag, value);
  };
  vtbl.get_IconUri = [](ICoreWebView2Notification*, LPWSTR* value) { return string_out(L"", value); };
  vtbl.get_IsSilent = [](ICoreWebView2Notification* self, BOOL* value) {
    if (!value) return E_POINTER;
    *value = object_of<Notification>(self).silent;
    return S_OK;
  };
  return vtbl;
}();

const ICoreWebView2NotificationReceivedEventArgsVtbl kArgs = [] {
  auto vtbl =
      base_vtable<ICoreWebView2NotificationReceivedEventArgsVtbl, ICoreWebView2NotificationReceivedEventArgs>();
  vtbl.get_SenderOrigin = [](ICoreWebView2NotificationReceivedEventArgs* self, LPWSTR* value) {
    return string_out(object_of<NotificationArgs>(self).notification->origin, value);
  };
  vtbl.get_Notification = [](ICoreWebView2NotificationReceivedEventArgs* self, ICoreWebView2Notification** out) {
    if (!out) return E_POINTER;
    *out = as<ICoreWebView2Notification>(object_of<NotificationArgs>(self).notification);
    (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  };
  vtbl.put_Handled = [](ICoreWebView2NotificationReceivedEventArgs* self, BOOL value) {
    record("NotificationReceivedEventArgs.put_Handled " + std::to_string(value));
    auto& args = object_of<NotificationArgs>(self);
    if (args.acted) fault("put_Handled after the notification was done with");
    if (args.notification->handled && !value) {
      fault("a handled notification set back to unhandled");
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    args.notification->handled = value;
    return S_OK;
  };
  vtbl.get_Handled = [](ICoreWebView2NotificationReceivedEventArgs* self, BOOL* value) {
    if (!value) return E_POINTER;
    *value = object_of<NotificationArgs>(self).notification->handled;
    return S_OK;
  };
  vtbl.GetDeferral = [](ICoreWebView2NotificationReceivedEventArgs* self, ICoreWebView2Deferral** out) {
    record("NotificationReceivedEventArgs.GetDeferral");
    if (!out) return E_POINTER;
    auto& args = object_of<NotificationArgs>(self);
    args.deferred = true;
    *out = make_deferral({"NotificationReceived Deferral.Complete", "a notification's deferral was completed twice"},
                         [&args] { act_on(args); }, {&args});
    return S_OK;
  };
  return vtbl;
}();

void show(View& view, const std::string& argument) {
  std::vector<std::wstring> parts;
  std::wistringstream fields(wide(argument));
  for (std::wstring part; std::getline(fields, part, L'|');) parts.push_back(part);
  parts.resize(4);
  auto* notification = make_object<Notification>(strict(kNotification, "ICoreWebView2Notification"),
                                                 "ICoreWebView2Notification", {&IID_ICoreWebView2Notification});
  notification->number = static_cast<int>(made().size()) + 1;
  notification->origin = origin_of(view.source);
  notification->title = parts[0];
  notification->body = parts[1];
  notification->tag = parts[2];
  notification->silent = parts[3] == L"silent";
  made().push_back(notification);
  if (!permission_saved(notification->origin, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
                        COREWEBVIEW2_PERMISSION_STATE_ALLOW)) {
    record(name_of(*notification) + " refused: the page hears error");
    return;
  }
  auto* args = make_object<NotificationArgs>(strict(kArgs, "ICoreWebView2NotificationReceivedEventArgs"),
                                             "ICoreWebView2NotificationReceivedEventArgs",
                                             {&IID_ICoreWebView2NotificationReceivedEventArgs});
  args->notification = notification;
  notification->references++;
  record("event NotificationReceived " + std::to_string(notification->number) + " " + utf8(parts[0].c_str()));
  view.handlers.raise<ICoreWebView2NotificationReceivedEventHandler>(
      "NotificationReceived", as<ICoreWebView2>(&view), as<ICoreWebView2NotificationReceivedEventArgs>(args));
  if (!args->deferred) act_on(*args);
  release_interface(as<ICoreWebView2NotificationReceivedEventArgs>(args));
}

// The page's close(): CloseRequested on that notification.
void close(int number) {
  if (number < 1 || number > static_cast<int>(made().size())) {
    record("raise ignored: no such notification");
    return;
  }
  Notification& notification = *made()[number - 1];
  record("event CloseRequested " + std::to_string(number));
  notification.handlers.raise<ICoreWebView2NotificationCloseRequestedEventHandler>(
      "CloseRequested", as<ICoreWebView2Notification>(&notification), static_cast<IUnknown*>(nullptr));
}

}  // namespace

bool raise_notification_event(View& view, const std::string& what, const std::string& argument) {
  if (what == "notification") {
    show(view, argument);
  } else if (what == "notification-close") {
    close(std::atoi(argument.c_str()));
  } else {
    return false;
  }
  return true;
}

}  // namespace webview2_double
