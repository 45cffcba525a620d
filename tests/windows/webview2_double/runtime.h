#pragma once
// The double's core web view and controller as its files share them: the
// handlers the shell registered, the event arguments (one record for every
// kind), and navigations as the runtime runs them.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "com_object.h"
#include "navigation.h"
#include "recorder.h"
#include "resource_requests.h"
#include "zoom.h"

namespace webview2_double {

LPWSTR co_string(const std::wstring& text);
std::wstring wide(const std::string& text);  // UTF-8 to UTF-16

// Event handlers the shell registered, by event name; each holds a reference.
struct Handlers {
  std::multimap<std::string, IUnknown*> by_event;
  INT64 next_token = 1;

  ~Handlers() { release_all(); }

  // At Close the runtime lets go of every handler.
  void release_all() {
    for (auto& [event, handler] : std::exchange(by_event, {})) handler->lpVtbl->Release(handler);
  }

  HRESULT add(const char* event, IUnknown* handler, EventRegistrationToken* token) {
    record(std::string("add_") + event);
    if (!handler || !token) return E_POINTER;
    handler->lpVtbl->AddRef(handler);
    by_event.emplace(event, handler);
    token->value = next_token++;
    return S_OK;
  }

  template <class Handler, class... Args>
  void raise(const char* event, Args... args) {
    auto range = by_event.equal_range(event);
    std::vector<IUnknown*> handlers;
    // Held for the call: a handler may close the view, which lets go of them.
    for (auto it = range.first; it != range.second; ++it) {
      it->second->lpVtbl->AddRef(it->second);
      handlers.push_back(it->second);
    }
    for (IUnknown* handler : handlers) {
      auto* typed = reinterpret_cast<Handler*>(handler);
      typed->lpVtbl->Invoke(typed, args...);
      handler->lpVtbl->Release(handler);
    }
  }
};

struct View;

// What the shell turned off in the settings, as the runtime would act on it:
// a change applies from the next navigation's NavigationStarting on (one
// made in or after that event waits for the navigation after).
struct SettingsState {
  BOOL browser_keys = TRUE;        // in effect
  BOOL asked_browser_keys = TRUE;  // as set
  BOOL web_messages = TRUE;        // in effect: the document has chrome.webview
  BOOL asked_web_messages = TRUE;  // as set
  BOOL default_script_dialogs = TRUE;
};

// Every event's arguments; each kind's vtable reads the fields it has.
struct EventArgs : Object {
  std::wstring uri;
  std::wstring text;          // challenge, initiating origin, host, result file path
  UINT64 navigation_id = 0;
  BOOL flag = FALSE;          // Cancel, IsSuccess or Handled, by kind
  BOOL handled = FALSE;       // Handled beside Cancel
  BOOL user = FALSE;          // IsUserInitiated
  BOOL browser_key = TRUE;    // IsBrowserAcceleratorKeyEnabled
  int number = 0;             // status, permission kind, process-failure kind, key
  int kind = 0;               // navigation kind, key event kind
  int state = 0;              // permission state, certificate error action
  IUnknown* child = nullptr;  // response, download operation, menu items
  IUnknown* request = nullptr;
  View* opener = nullptr;     // a new window's, while its request is raised
  bool deferred = false;      // GetDeferral was called
  bool answered = false;      // the runtime has acted on the answer
  ~EventArgs() {
    if (child) child->lpVtbl->Release(child);
    if (request) request->lpVtbl->Release(request);
  }
};

template <class Interface>
EventArgs& args_of(Interface* self) {
  return *static_cast<EventArgs*>(reinterpret_cast<Object*>(self));
}

template <class Vtbl>
EventArgs* make_args(const Vtbl& vtbl, const char* name, std::initializer_list<const IID*> iids,
                     std::wstring uri = {}) {
  auto* args = make_object<EventArgs>(vtbl, name, iids);
  args->uri = std::move(uri);
  return args;
}

struct Controller;

struct View : Object {
  Handlers handlers;
  Controller* controller = nullptr;   // its owner
  std::vector<ResourceFilter> filters;
  Navigations navigations;
  HWND parent = nullptr;
  bool closed = false;
  std::wstring source;                // the page shown
  BOOL full_screen = FALSE;
  bool unresponsive = false;          // its renderer does not respond
  BOOL visible = TRUE;                // its controller's IsVisible
  SettingsState settings;             // each view has its own
  // The ids of the scripts added to run on document creation whose addition
  // has completed: they run in documents of navigations started since.
  std::vector<std::wstring> document_scripts;
};

SettingsState& settings_state(View& view);

struct Controller : Object {
  View* view = nullptr;
  Handlers handlers;
  Zoom zoom;
  HWND window = nullptr;  // the view's child window (child_window.h); null once destroyed
  RECT bounds{};
  BOOL visible = TRUE;
  ~Controller() { release_interface(as<ICoreWebView2>(view)); }
};


// A navigation of the main frame as the runtime runs it (navigation.cpp).
void navigate(View& view, std::wstring uri, COREWEBVIEW2_NAVIGATION_KIND kind, BOOL user);

// Records the response the shell gave for a request (status, headers and
// every byte, as the runtime would send them to the page); its status and body.
struct RecordedResponse {
  int status = 0;
  std::string body;
};
RecordedResponse record_response(ICoreWebView2WebResourceResponse* response);

// LaunchingExternalUriScheme for `uri`, and the launch unless cancelled.
void launch_external_scheme(View& view, const std::wstring& uri, BOOL user);

// ProcessFailed of that kind on a view, or on the window's view, as the
// runtime raises it; the window's renderer answering again.
void raise_process_failed(View& view, int kind);
void raise_process_failed(int kind);
void renderer_responsive();

// The runtime's processes (processes.cpp): the environment's list of them,
// whether the page's renderer is hung (its navigations then wait), and the
// test's words about them ("raise hang", "raise unhang"); false for others.
void add_process_infos(ICoreWebView2Environment8Vtbl& vtbl);
bool renderer_hung();
bool raise_process_event(const std::string& what, const std::string& argument);

// Answers to NewWindowRequested (new_windows.cpp): its deferral and
// NewWindow; what the runtime then does; the page sending its pop-up
// somewhere ("raise popup-navigate <uri>"; false for other words).
void add_new_window_answers(ICoreWebView2NewWindowRequestedEventArgsVtbl& vtbl);
void finish_new_window(View& opener, EventArgs& args);
bool raise_new_window_event(const std::string& what, const std::string& argument);
// The window last given to a page, while the runtime holds it.
View* page_window_view();

// A page's alert, confirm, prompt or leave-page question (script_dialogs.cpp),
// on "raise script-dialog ..."; false for other words.
bool raise_script_dialog(View& view, const std::string& what, const std::string& argument);
// The leave question of a page whose `beforeunload` handler asks; `then`
// gets whether the page may be left, once answered.
void ask_before_unload(View& view, std::function<void(View&, bool leave)> then);

// Permission requests (permissions.cpp), on "raise permission ..."; false
// for other words. The origin of an address ("http://127.0.0.1:8799/"), and
// whether the profile holds `state` for an origin and a kind.
bool raise_permission_event(View& view, const std::string& what, const std::string& argument);
std::wstring origin_of(const std::wstring& uri);
bool permission_saved(const std::wstring& origin, int kind, int state);
// The profile the view's ICoreWebView2_13 gives, with its permission states.
HRESULT get_profile(ICoreWebView2Profile** out);
// A page's notifications (notifications.cpp), on "raise notification ..."
// and "raise notification-close ..."; false for other words.
bool raise_notification_event(View& view, const std::string& what, const std::string& argument);

// Raises what a page or a person does that the files below add (recorder.h
// lists them); false for a name it does not know.
bool raise_page_event(View& view, Controller& controller, const std::string& what, const std::string& argument);
// Downloads (downloads.cpp): raised the same way, or by a navigation of a
// view to an address the server answers with a file (16 s long when slow);
// those a view started and still transferring are interrupted as its
// controller closes.
bool raise_download_event(View& view, const std::string& what, const std::string& argument);
void start_download(View& view, const std::wstring& uri, const std::wstring& suggested, bool slow);
void close_downloads(const View& view);

}  // namespace webview2_double
