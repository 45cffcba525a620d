// A double of the WebView2 runtime behind WebView2Loader.dll, for tests of
// the shell under Wine: environment, controller, core web view, settings and
// the event arguments, as far as the shell uses them. It behaves as the
// runtime does where the shell can tell: completions and events come later
// through the message loop; Navigate is followed by NavigationStarting, a
// WebResourceRequested for addresses matching a filter (whose response is
// read back) and NavigationCompleted. It records every call it receives in
// webview2-double.log beside the executable, and takes its settings and the
// events to raise from webview2-double.txt (recorder.h).
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "com_object.h"
#include "recorder.h"

namespace webview2_double {

namespace {

std::string hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<const unsigned char*>(data)[i];
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

LPWSTR co_string(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) std::wcscpy(copy, text.c_str());
  return copy;
}

// Event handlers the shell registered, by event name; each holds a reference.
struct Handlers {
  std::multimap<std::string, IUnknown*> by_event;
  INT64 next_token = 1;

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
    for (auto it = range.first; it != range.second; ++it) handlers.push_back(it->second);
    for (IUnknown* handler : handlers) {
      auto* typed = reinterpret_cast<Handler*>(handler);
      typed->lpVtbl->Invoke(typed, args...);
    }
  }
};

// --- event arguments and web resources ---------------------------------

struct StringArgs : Object {
  std::wstring uri;
  UINT64 navigation_id = 0;
  BOOL flag = FALSE;  // Cancel, IsSuccess or Handled, by kind
  int number = 0;     // web error status, permission kind or process-failure kind
  int state = 0;      // permission state
  ICoreWebView2WebResourceResponse* response = nullptr;
  ICoreWebView2WebResourceRequest* request = nullptr;
  ~StringArgs() {
    release_interface(response);
    release_interface(request);
  }
};

template <class Interface>
StringArgs& args_of(Interface* self) {
  return *static_cast<StringArgs*>(reinterpret_cast<Object*>(self));
}

template <class Interface>
HRESULT STDMETHODCALLTYPE get_uri(Interface* self, LPWSTR* uri) {
  if (!uri) return E_POINTER;
  *uri = co_string(args_of(self).uri);
  return *uri ? S_OK : E_OUTOFMEMORY;
}

const ICoreWebView2NavigationStartingEventArgsVtbl kStartingArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2NavigationStartingEventArgsVtbl, ICoreWebView2NavigationStartingEventArgs>();
  vtbl.get_Uri = &get_uri<ICoreWebView2NavigationStartingEventArgs>;
  vtbl.get_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL* cancel) {
    record("NavigationStartingEventArgs.get_Cancel");
    *cancel = args_of(self).flag;
    return S_OK;
  };
  vtbl.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
    record("NavigationStartingEventArgs.put_Cancel " + std::to_string(cancel));
    args_of(self).flag = cancel;
    return S_OK;
  };
  vtbl.get_NavigationId = [](ICoreWebView2NavigationStartingEventArgs* self, UINT64* id) {
    *id = args_of(self).navigation_id;
    return S_OK;
  };
  return vtbl;
}();

const ICoreWebView2NavigationCompletedEventArgsVtbl kCompletedArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2NavigationCompletedEventArgsVtbl, ICoreWebView2NavigationCompletedEventArgs>();
  vtbl.get_IsSuccess = [](ICoreWebView2NavigationCompletedEventArgs* self, BOOL* success) {
    record("NavigationCompletedEventArgs.get_IsSuccess");
    *success = args_of(self).flag;
    return S_OK;
  };
  vtbl.get_WebErrorStatus = [](ICoreWebView2NavigationCompletedEventArgs* self,
                               COREWEBVIEW2_WEB_ERROR_STATUS* status) {
    record("NavigationCompletedEventArgs.get_WebErrorStatus");
    *status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(args_of(self).number);
    return S_OK;
  };
  vtbl.get_NavigationId = [](ICoreWebView2NavigationCompletedEventArgs* self, UINT64* id) {
    *id = args_of(self).navigation_id;
    return S_OK;
  };
  return vtbl;
}();

const ICoreWebView2WebResourceRequestVtbl kRequest = [] {
  auto vtbl = base_vtable<ICoreWebView2WebResourceRequestVtbl, ICoreWebView2WebResourceRequest>();
  vtbl.get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* uri) {
    record("WebResourceRequest.get_Uri");
    return get_uri(self, uri);
  };
  vtbl.get_Method = [](ICoreWebView2WebResourceRequest*, LPWSTR* method) {
    record("WebResourceRequest.get_Method");
    *method = co_string(L"GET");
    return *method ? S_OK : E_OUTOFMEMORY;
  };
  return vtbl;
}();

struct Response : Object {
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  ~Response() { release_interface(content); }
};

const ICoreWebView2WebResourceResponseVtbl kResponse =
    base_vtable<ICoreWebView2WebResourceResponseVtbl, ICoreWebView2WebResourceResponse>();

// What the runtime would send to the page: status, headers and every byte.
void record_response(ICoreWebView2WebResourceResponse* given) {
  if (!given) {
    record("response none");
    return;
  }
  auto& response = *static_cast<Response*>(reinterpret_cast<Object*>(given));
  std::string body;
  if (IStream* stream = response.content) {
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(stream->lpVtbl->Read(stream, buffer, sizeof buffer, &got)) && got > 0) body.append(buffer, got);
  }
  record("response " + std::to_string(response.status) + " " + utf8(response.reason.c_str()) + " [" +
         utf8(response.headers.c_str()) + "] " + hex(body.data(), body.size()));
}

const ICoreWebView2WebResourceRequestedEventArgsVtbl kResourceArgs = [] {
  auto vtbl =
      base_vtable<ICoreWebView2WebResourceRequestedEventArgsVtbl, ICoreWebView2WebResourceRequestedEventArgs>();
  vtbl.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceRequest** out) {
    record("WebResourceRequestedEventArgs.get_Request");
    *out = args_of(self).request;
    (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  };
  vtbl.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceResponse* given) {
    record("WebResourceRequestedEventArgs.put_Response");
    if (given) given->lpVtbl->AddRef(given);
    release_interface(args_of(self).response);
    args_of(self).response = given;
    return S_OK;
  };
  vtbl.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs*,
                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    record("WebResourceRequestedEventArgs.get_ResourceContext");
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  };
  return vtbl;
}();

const ICoreWebView2NewWindowRequestedEventArgsVtbl kNewWindowArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2NewWindowRequestedEventArgsVtbl, ICoreWebView2NewWindowRequestedEventArgs>();
  vtbl.get_Uri = &get_uri<ICoreWebView2NewWindowRequestedEventArgs>;
  vtbl.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
    record("NewWindowRequestedEventArgs.put_Handled " + std::to_string(handled));
    args_of(self).flag = handled;
    return S_OK;
  };
  vtbl.get_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* handled) {
    *handled = args_of(self).flag;
    return S_OK;
  };
  return vtbl;
}();

const ICoreWebView2PermissionRequestedEventArgsVtbl kPermissionArgs = [] {
  auto vtbl =
      base_vtable<ICoreWebView2PermissionRequestedEventArgsVtbl, ICoreWebView2PermissionRequestedEventArgs>();
  vtbl.get_Uri = &get_uri<ICoreWebView2PermissionRequestedEventArgs>;
  vtbl.get_PermissionKind = [](ICoreWebView2PermissionRequestedEventArgs* self,
                               COREWEBVIEW2_PERMISSION_KIND* kind) {
    *kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(args_of(self).number);
    return S_OK;
  };
  vtbl.put_State = [](ICoreWebView2PermissionRequestedEventArgs* self, COREWEBVIEW2_PERMISSION_STATE state) {
    record("PermissionRequestedEventArgs.put_State " + std::to_string(state));
    args_of(self).state = state;
    return S_OK;
  };
  vtbl.get_State = [](ICoreWebView2PermissionRequestedEventArgs* self, COREWEBVIEW2_PERMISSION_STATE* state) {
    *state = static_cast<COREWEBVIEW2_PERMISSION_STATE>(args_of(self).state);
    return S_OK;
  };
  return vtbl;
}();

const ICoreWebView2ProcessFailedEventArgsVtbl kProcessFailedArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2ProcessFailedEventArgsVtbl, ICoreWebView2ProcessFailedEventArgs>();
  vtbl.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self, COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    record("ProcessFailedEventArgs.get_ProcessFailedKind");
    *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(args_of(self).number);
    return S_OK;
  };
  return vtbl;
}();

template <class Vtbl>
StringArgs* make_args(const Vtbl& vtbl, const char* name, const IID& iid, std::wstring uri = {}) {
  auto* args = make_object<StringArgs>(vtbl, name, {&iid});
  args->uri = std::move(uri);
  return args;
}

// --- settings ------------------------------------------------------------

struct SettingsObject : Object {};

#define DOUBLE_SETTING(name)                                                  \
  vtbl.put_##name = [](ICoreWebView2Settings*, BOOL value) {                   \
    record(std::string("Settings.put_" #name " ") + std::to_string(value));    \
    return S_OK;                                                               \
  };                                                                           \
  vtbl.get_##name = [](ICoreWebView2Settings*, BOOL* value) {                  \
    *value = TRUE;                                                             \
    return S_OK;                                                               \
  };

const ICoreWebView2SettingsVtbl kSettings = [] {
  auto vtbl = base_vtable<ICoreWebView2SettingsVtbl, ICoreWebView2Settings>();
  DOUBLE_SETTING(IsScriptEnabled)
  DOUBLE_SETTING(IsWebMessageEnabled)
  DOUBLE_SETTING(AreDefaultScriptDialogsEnabled)
  DOUBLE_SETTING(IsStatusBarEnabled)
  DOUBLE_SETTING(AreDevToolsEnabled)
  DOUBLE_SETTING(AreDefaultContextMenusEnabled)
  DOUBLE_SETTING(AreHostObjectsAllowed)
  DOUBLE_SETTING(IsZoomControlEnabled)
  DOUBLE_SETTING(IsBuiltInErrorPageEnabled)
  return vtbl;
}();

// --- the core web view -----------------------------------------------------

struct View : Object {
  Handlers handlers;
  std::vector<std::wstring> filters;  // "prefix*" or exact
  UINT64 next_navigation = 1;
  HWND parent = nullptr;
  bool closed = false;
};

View* the_view = nullptr;  // the one view of this process, for raised events

View& view_of(ICoreWebView2* self) { return *static_cast<View*>(reinterpret_cast<Object*>(self)); }

bool matches_filter(const View& view, const std::wstring& uri) {
  for (const std::wstring& filter : view.filters) {
    if (!filter.empty() && filter.back() == L'*' ? uri.starts_with(filter.substr(0, filter.size() - 1))
                                                 : uri == filter) {
      return true;
    }
  }
  return false;
}

// Each stage of a navigation is a message of its own, as in the runtime.
void navigation_sequence(ICoreWebView2* self, std::wstring uri) {
  self->lpVtbl->AddRef(self);
  const UINT64 id = view_of(self).next_navigation++;
  post([self, uri, id] {
    View& view = view_of(self);
    auto* args = make_args(
        kStartingArgs, "ICoreWebView2NavigationStartingEventArgs", IID_ICoreWebView2NavigationStartingEventArgs, uri);
    args->navigation_id = id;
    record("event NavigationStarting " + utf8(uri.c_str()));
    if (!view.closed) {
      view.handlers.raise<ICoreWebView2NavigationStartingEventHandler>(
          "NavigationStarting", self, as<ICoreWebView2NavigationStartingEventArgs>(args));
    }
    const bool cancelled = args->flag;
    release_interface(as<ICoreWebView2NavigationStartingEventArgs>(args));
    if (cancelled) {
      release_interface(self);
      return;
    }
    post([self, uri, id] {
      View& view = view_of(self);
      if (!view.closed && matches_filter(view, uri)) {
        auto* request = make_args(kRequest, "ICoreWebView2WebResourceRequest",
                                                                   IID_ICoreWebView2WebResourceRequest, uri);
        auto* args = make_args(
            kResourceArgs, "ICoreWebView2WebResourceRequestedEventArgs",
            IID_ICoreWebView2WebResourceRequestedEventArgs);
        args->request = as<ICoreWebView2WebResourceRequest>(request);
        record("event WebResourceRequested " + utf8(uri.c_str()));
        view.handlers.raise<ICoreWebView2WebResourceRequestedEventHandler>(
            "WebResourceRequested", self, as<ICoreWebView2WebResourceRequestedEventArgs>(args));
        record_response(args->response);
        release_interface(as<ICoreWebView2WebResourceRequestedEventArgs>(args));
      }
      post([self, uri, id] {
        View& view = view_of(self);
        auto* args = make_args(
            kCompletedArgs, "ICoreWebView2NavigationCompletedEventArgs",
            IID_ICoreWebView2NavigationCompletedEventArgs, uri);
        const bool fails = settings().failing_navigations.count(uri) > 0;
        args->flag = fails ? FALSE : TRUE;
        args->number = fails ? COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        args->navigation_id = id;
        record("event NavigationCompleted " + utf8(uri.c_str()) + " success " + (fails ? "0" : "1"));
        if (!view.closed) {
          view.handlers.raise<ICoreWebView2NavigationCompletedEventHandler>(
              "NavigationCompleted", self, as<ICoreWebView2NavigationCompletedEventArgs>(args));
        }
        release_interface(as<ICoreWebView2NavigationCompletedEventArgs>(args));
        release_interface(self);
      });
    });
  });
}

const ICoreWebView2Vtbl kView = [] {
  auto vtbl = base_vtable<ICoreWebView2Vtbl, ICoreWebView2>();
  vtbl.get_Settings = [](ICoreWebView2*, ICoreWebView2Settings** out) {
    record("get_Settings");
    *out = as<ICoreWebView2Settings>(make_object<SettingsObject>(kSettings, "ICoreWebView2Settings",
                                                             {&IID_ICoreWebView2Settings}));
    return S_OK;
  };
  vtbl.Navigate = [](ICoreWebView2* self, LPCWSTR uri) {
    record("Navigate " + utf8(uri));
    if (!uri) return E_INVALIDARG;
    navigation_sequence(self, uri);
    return S_OK;
  };
  vtbl.ExecuteScript = [](ICoreWebView2* self, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    record("ExecuteScript " + utf8(script));
    if (handler) {
      handler->lpVtbl->AddRef(handler);
      self->lpVtbl->AddRef(self);
      post([self, handler] {
        handler->lpVtbl->Invoke(handler, S_OK, L"null");
        release_interface(handler);
        release_interface(self);
      });
    }
    return S_OK;
  };
  vtbl.AddWebResourceRequestedFilter = [](ICoreWebView2* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    record("AddWebResourceRequestedFilter " + utf8(uri) + " " + std::to_string(context));
    if (!uri) return E_INVALIDARG;
    view_of(self).filters.emplace_back(uri);
    return S_OK;
  };
#define DOUBLE_EVENT(name, Handler)                                                            \
  vtbl.add_##name = [](ICoreWebView2* self, Handler* handler, EventRegistrationToken* token) { \
    return view_of(self).handlers.add(#name, reinterpret_cast<IUnknown*>(handler), token);    \
  };
  DOUBLE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  DOUBLE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  DOUBLE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  DOUBLE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  DOUBLE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  DOUBLE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
#undef DOUBLE_EVENT
  return vtbl;
}();

// What a page or the runtime does on its own, on a test's word.
void raise_event(const std::string& what, const std::string& argument) {
  if (!the_view || the_view->closed) {
    record("raise ignored: no web view yet");
    return;
  }
  ICoreWebView2* self = as<ICoreWebView2>(the_view);
  const std::wstring wide(argument.begin(), argument.end());
  if (what == "window.open") {
    auto* args = make_args(
        kNewWindowArgs, "ICoreWebView2NewWindowRequestedEventArgs", IID_ICoreWebView2NewWindowRequestedEventArgs,
        wide);
    record("event NewWindowRequested " + argument);
    the_view->handlers.raise<ICoreWebView2NewWindowRequestedEventHandler>(
        "NewWindowRequested", self, as<ICoreWebView2NewWindowRequestedEventArgs>(args));
    if (!args->flag) {
      // Unhandled, the runtime opens a pop-up window of its own.
      CreateWindowExW(0, L"STATIC", wide.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, 400,
                      300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      record("opened a pop-up window " + argument);
    } else {
      record("no window opened");
    }
    release_interface(as<ICoreWebView2NewWindowRequestedEventArgs>(args));
  } else if (what == "permission") {
    auto* args = make_args(
        kPermissionArgs, "ICoreWebView2PermissionRequestedEventArgs", IID_ICoreWebView2PermissionRequestedEventArgs,
        L"http://127.0.0.1/");
    args->number = std::atoi(argument.c_str());
    record("event PermissionRequested " + argument);
    the_view->handlers.raise<ICoreWebView2PermissionRequestedEventHandler>(
        "PermissionRequested", self, as<ICoreWebView2PermissionRequestedEventArgs>(args));
    // Left at the default, the runtime would ask the user.
    record(args->state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT ? "permission prompt shown"
                                                                : "permission state " + std::to_string(args->state));
    release_interface(as<ICoreWebView2PermissionRequestedEventArgs>(args));
  } else if (what == "process-failed") {
    auto* args = make_args(
        kProcessFailedArgs, "ICoreWebView2ProcessFailedEventArgs", IID_ICoreWebView2ProcessFailedEventArgs);
    args->number = std::atoi(argument.c_str());
    record("event ProcessFailed " + argument);
    the_view->handlers.raise<ICoreWebView2ProcessFailedEventHandler>(
        "ProcessFailed", self, as<ICoreWebView2ProcessFailedEventArgs>(args));
    release_interface(as<ICoreWebView2ProcessFailedEventArgs>(args));
  } else {
    record("raise ignored: unknown event " + what);
  }
}

// --- the controller ----------------------------------------------------------

struct Controller : Object {
  View* view = nullptr;
  ~Controller() { release_interface(as<ICoreWebView2>(view)); }
};

Controller& controller_of(ICoreWebView2Controller2* self) {
  return *static_cast<Controller*>(reinterpret_cast<Object*>(self));
}

// One vtable answers both ICoreWebView2Controller and ICoreWebView2Controller2,
// the first being the start of the second.
const ICoreWebView2Controller2Vtbl kController = [] {
  auto vtbl = base_vtable<ICoreWebView2Controller2Vtbl, ICoreWebView2Controller2>();
  vtbl.put_Bounds = [](ICoreWebView2Controller2*, RECT bounds) {
    record("put_Bounds " + std::to_string(bounds.left) + " " + std::to_string(bounds.top) + " " +
           std::to_string(bounds.right) + " " + std::to_string(bounds.bottom));
    return S_OK;
  };
  vtbl.put_IsVisible = [](ICoreWebView2Controller2*, BOOL visible) {
    record("put_IsVisible " + std::to_string(visible));
    return S_OK;
  };
  vtbl.get_CoreWebView2 = [](ICoreWebView2Controller2* self, ICoreWebView2** out) {
    record("get_CoreWebView2");
    if (!out) return E_POINTER;
    if (settings().view_fails) {
      *out = nullptr;
      return E_FAIL;
    }
    *out = as<ICoreWebView2>(controller_of(self).view);
    (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  };
  vtbl.MoveFocus = [](ICoreWebView2Controller2*, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    record("MoveFocus " + std::to_string(reason));
    return S_OK;
  };
  vtbl.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller2*) {
    record("NotifyParentWindowPositionChanged");
    return S_OK;
  };
  vtbl.Close = [](ICoreWebView2Controller2* self) {
    record("Close");
    controller_of(self).view->closed = true;
    return S_OK;
  };
  vtbl.put_DefaultBackgroundColor = [](ICoreWebView2Controller2*, COREWEBVIEW2_COLOR colour) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", colour.A, colour.R, colour.G, colour.B);
    record(std::string("put_DefaultBackgroundColor ") + text);
    return S_OK;
  };
  return vtbl;
}();

// --- the environment ---------------------------------------------------------

struct Environment : Object {};

const ICoreWebView2EnvironmentVtbl kEnvironment = [] {
  auto vtbl = base_vtable<ICoreWebView2EnvironmentVtbl, ICoreWebView2Environment>();
  vtbl.CreateCoreWebView2Controller = [](ICoreWebView2Environment*, HWND parent,
                                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    record("CreateCoreWebView2Controller");
    if (!handler) return E_POINTER;
    if (settings().controller_fails_now) return E_FAIL;
    handler->lpVtbl->AddRef(handler);
    post([handler, parent] {
      if (settings().controller_fails_late) {
        record("controller completed " + hresult_text(E_FAIL));
        handler->lpVtbl->Invoke(handler, E_FAIL, nullptr);
      } else {
        auto* controller = make_object<Controller>(kController, "ICoreWebView2Controller",
                                                   {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2});
        controller->view = make_object<View>(kView, "ICoreWebView2", {&IID_ICoreWebView2});
        controller->view->parent = parent;
        the_view = controller->view;
        record("controller completed " + hresult_text(S_OK));
        auto* pointer = reinterpret_cast<ICoreWebView2Controller*>(as<ICoreWebView2Controller2>(controller));
        handler->lpVtbl->Invoke(handler, S_OK, pointer);
        release_interface(pointer);  // the shell keeps its own reference
      }
      release_interface(handler);
    });
    return S_OK;
  };
  vtbl.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
                                      LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
    record("CreateWebResourceResponse " + std::to_string(status));
    if (!out) return E_POINTER;
    auto* response = make_object<Response>(kResponse, "ICoreWebView2WebResourceResponse",
                                           {&IID_ICoreWebView2WebResourceResponse});
    if (content) content->lpVtbl->AddRef(content);
    response->content = content;
    response->status = status;
    response->reason = reason ? reason : L"";
    response->headers = headers ? headers : L"";
    *out = as<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  };
  return vtbl;
}();

}  // namespace

void record_unimplemented(const char* interface_name, std::size_t slot) {
  record(std::string("not implemented: ") + interface_name + " slot " + std::to_string(slot));
}

}  // namespace webview2_double

using namespace webview2_double;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("CreateCoreWebView2EnvironmentWithOptions " + utf8(browser_folder) + " " + utf8(user_data_folder) + " " +
         (options ? "options" : "(no options)"));
  if (!handler) return E_POINTER;
  start_control(raise_event);
  handler->lpVtbl->AddRef(handler);
  post([handler] {
    auto* environment = make_object<Environment>(kEnvironment, "ICoreWebView2Environment",
                                                 {&IID_ICoreWebView2Environment});
    handler->lpVtbl->Invoke(handler, S_OK, as<ICoreWebView2Environment>(environment));
    release_interface(as<ICoreWebView2Environment>(environment));
    release_interface(handler);
  });
  return S_OK;
}
