// A double of the WebView2 runtime behind WebView2Loader.dll, for tests of
// the shell under Wine: environment, controller, core web view, settings and
// the event arguments, as far as the shell uses them. It behaves as the
// runtime does where the shell can tell: completions and events come later
// through the message loop; navigations and scripts run as navigation.cpp
// describes. It records every call it receives in
// webview2-double.log beside the executable, and takes its settings and the
// events to raise from webview2-double.txt (recorder.h).
#include "runtime.h"
#include "child_window.h"
#include "keys.h"
#include "strictness.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace webview2_double {

namespace {

// Writes each byte as two lowercase digits, high half first, so the two bytes of "OK" become
// "4f4b". Reading through unsigned char keeps a byte such as 0xE9 positive; as a signed char, the
// shift would give a negative index into digits.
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

// Gives a result as "0x" and eight digits, so E_ABORT reads "0x80004004". That takes 11 characters
// with the terminator, within the 16 of the buffer.
std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

template <class Interface>
HRESULT STDMETHODCALLTYPE get_uri(Interface* self, LPWSTR* uri) {
  if (!uri) return E_POINTER;
  *uri = co_string(args_of(self).uri);
  return *uri ? S_OK : E_OUTOFMEMORY;
}

// --- event arguments and web resources ---------------------------------

struct Response : Object {
  // Holds a reference of its own, taken in CreateWebResourceResponse and given back by the
  // destructor, so the stream stays readable after the host has dropped its pointer.
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  ~Response() { release_interface(content); }
};

// No slot is overridden here: the double reads a response from the struct's fields, in
// record_response, and not through the interface.
const ICoreWebView2WebResourceResponseVtbl kResponse =
    base_vtable<ICoreWebView2WebResourceResponseVtbl, ICoreWebView2WebResourceResponse>();

}  // namespace

// Logs a response and reduces it to its status and body. The cast holds only for an object that
// this double's CreateWebResourceResponse made, since it reaches straight into the struct. A
// response 200 with reason "OK", no headers and body "OK" is logged as "response 200 OK [] 4f4b".
RecordedResponse record_response(ICoreWebView2WebResourceResponse* given) {
  if (!given) {
    record("response none");
    return {};
  }
  auto& response = *static_cast<Response*>(reinterpret_cast<Object*>(given));
  std::string body;
  // Reads in pieces until a read fails or brings nothing: 10000 bytes from a stream that fills the
  // buffer come as 4096, 4096 and 1808. A failure part way keeps what came before it. Reading
  // moves the stream's position and nothing here moves it back.
  if (IStream* stream = response.content) {
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(stream->lpVtbl->Read(stream, buffer, sizeof buffer, &got)) && got > 0) body.append(buffer, got);
  }
  record("response " + std::to_string(response.status) + " " + utf8(response.reason.c_str()) + " [" +
         utf8(response.headers.c_str()) + "] " + hex(body.data(), body.size()));
  return {response.status, body};
}

namespace {

// The kind travels in the number field of the argument object: raise_process_failed stores it
// there before raising, and the getter casts it back.
const ICoreWebView2ProcessFailedEventArgsVtbl kProcessFailedArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2ProcessFailedEventArgsVtbl, ICoreWebView2ProcessFailedEventArgs>();
  vtbl.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self, COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    record("ProcessFailedEventArgs.get_ProcessFailedKind");
    *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(args_of(self).number);
    return S_OK;
  };
  return vtbl;
}();

// --- settings ------------------------------------------------------------

struct SettingsObject : Object {
  // Set in get_Settings, which takes the reference that the destructor gives back. The view
  // therefore outlives any settings object the shell still keeps.
  View* view = nullptr;  // held
  ~SettingsObject() { release_interface(as<ICoreWebView2>(view)); }
};

// Goes from the interface pointer to the settings object and on to its view, where the values are
// stored. Each get_Settings call makes a new object, yet all objects of one view read and write
// the same state.
template <class Interface>
SettingsState& settings_of(Interface* self) {
  return settings_state(*static_cast<SettingsObject*>(reinterpret_cast<Object*>(self))->view);
}

// Defines the pair for a setting the double merely logs: put records the value and stores nothing,
// and get answers TRUE whatever was put. DOUBLE_SETTING(IsStatusBarEnabled) given FALSE logs
// "Settings.put_IsStatusBarEnabled 0". It needs a local named vtbl, and a setting whose value has
// to be read back needs its own pair, as IsWebMessageEnabled has.
#define DOUBLE_SETTING(name)                                                  \
  vtbl.put_##name = [](auto*, BOOL value) {                                    \
    record(std::string("Settings.put_" #name " ") + std::to_string(value));    \
    return S_OK;                                                               \
  };                                                                           \
  vtbl.get_##name = [](auto*, BOOL* value) {                                   \
    *value = TRUE;                                                             \
    return S_OK;                                                               \
  };

// Settings up to ICoreWebView2Settings4, each the start of the next.
const ICoreWebView2Settings4Vtbl kSettings = [] {
  auto vtbl = base_vtable<ICoreWebView2Settings4Vtbl, ICoreWebView2Settings4>();
  DOUBLE_SETTING(IsScriptEnabled)
  vtbl.put_IsWebMessageEnabled = [](auto* self, BOOL value) {
    record("Settings.put_IsWebMessageEnabled " + std::to_string(value));
    // Kept in the view's state, so the getter returns this value even through a settings object
    // fetched later.
    settings_of(self).asked_web_messages = value;
    return S_OK;
  };
  vtbl.get_IsWebMessageEnabled = [](auto* self, BOOL* value) {
    *value = settings_of(self).asked_web_messages;
    return S_OK;
  };
  vtbl.put_AreDefaultScriptDialogsEnabled = [](auto* self, BOOL value) {
    record("Settings.put_AreDefaultScriptDialogsEnabled " + std::to_string(value));
    settings_of(self).default_script_dialogs = value;
    return S_OK;
  };
  vtbl.get_AreDefaultScriptDialogsEnabled = [](auto* self, BOOL* value) {
    *value = settings_of(self).default_script_dialogs;
    return S_OK;
  };
  DOUBLE_SETTING(IsStatusBarEnabled)
  DOUBLE_SETTING(AreDevToolsEnabled)
  DOUBLE_SETTING(AreDefaultContextMenusEnabled)
  DOUBLE_SETTING(AreHostObjectsAllowed)
  DOUBLE_SETTING(IsZoomControlEnabled)
  DOUBLE_SETTING(IsBuiltInErrorPageEnabled)
  DOUBLE_SETTING(IsPasswordAutosaveEnabled)
  DOUBLE_SETTING(IsGeneralAutofillEnabled)
  vtbl.put_AreBrowserAcceleratorKeysEnabled = [](auto* self, BOOL value) {
    record("Settings.put_AreBrowserAcceleratorKeysEnabled " + std::to_string(value));
    settings_of(self).asked_browser_keys = value;
    return S_OK;
  };
  vtbl.get_AreBrowserAcceleratorKeysEnabled = [](auto* self, BOOL* value) {
    *value = settings_of(self).asked_browser_keys;
    return S_OK;
  };
  return vtbl;
}();

// --- the core web view -----------------------------------------------------

View* the_view = nullptr;  // the one view of this process, for raised events
// Set together with the_view in Creation::complete and cleared with it when this controller is
// destroyed. Neither pointer holds a reference, so that clearing is what keeps raise_event and the
// window callbacks from using a deleted object.
Controller* the_controller = nullptr;

// The way back from an interface pointer to the struct behind it. The first cast names the Object
// base at the same address, and the static_cast then finds the derived struct; self must be a view
// of this double.
template <class Interface>
View& view_of(Interface* self) {
  return *static_cast<View*>(reinterpret_cast<Object*>(self));
}

}  // namespace

namespace {

// Everything up to ICoreWebView2_24, each interface the start of the next.
const ICoreWebView2_24Vtbl kView = [] {
  auto vtbl = base_vtable<ICoreWebView2_24Vtbl, ICoreWebView2_24>();
  vtbl.get_Settings = [](auto* self, ICoreWebView2Settings** out) {
    record("get_Settings");
    auto* settings = make_object<SettingsObject>(
        strict(kSettings, "ICoreWebView2Settings"), "ICoreWebView2Settings",
        {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
         &IID_ICoreWebView2Settings4});
    settings->view = &view_of(self);
    // This is the reference that the settings object's destructor releases; without it, releasing
    // the settings would take away one of the shell's own references to the view.
    self->lpVtbl->AddRef(self);
    *out = reinterpret_cast<ICoreWebView2Settings*>(settings);
    return S_OK;
  };
  vtbl.Navigate = [](auto* self, LPCWSTR uri) {
    // Logged before the check, so a refused call shows in the log too.
    record("Navigate " + utf8(uri));
    if (!uri) return E_INVALIDARG;
    // Navigations the application asks for count as the user's.
    navigate(view_of(self), uri, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, TRUE);
    return S_OK;
  };
  vtbl.get_Source = [](auto* self, LPWSTR* uri) {
    if (!uri) return E_POINTER;
    *uri = co_string(view_of(self).source);
    return *uri ? S_OK : E_OUTOFMEMORY;
  };
  vtbl.get_Profile = [](auto*, ICoreWebView2Profile** out) {
    record("get_Profile");
    return get_profile(out);
  };
  vtbl.get_ContainsFullScreenElement = [](auto* self, BOOL* value) {
    if (!value) return E_POINTER;
    *value = view_of(self).full_screen;
    return S_OK;
  };
  vtbl.ExecuteScript = [](auto* self, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    return execute_script(view_of(self), script, handler);
  };
  vtbl.AddScriptToExecuteOnDocumentCreated = [](auto* self, LPCWSTR script,
                                                 ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*
                                                     handler) {
    record("AddScriptToExecuteOnDocumentCreated " + utf8(script));
    if (!script) return E_INVALIDARG;
    // One counter serves all views of the process: the first script gets "1" and the next "2",
    // even when that one is added to another view.
    static int next_id = 1;
    const std::wstring id = std::to_wstring(next_id++);
    // Added later, as the completion comes: it runs in the documents of
    // navigations that start from then on, never in one already begun.
    self->lpVtbl->AddRef(self);
    // The posted step runs after this call has returned, when the caller may have released both
    // pointers. It therefore owns a reference to the view and, if there is one, to the handler,
    // and gives both back at its end.
    if (handler) handler->lpVtbl->AddRef(handler);
    post([self, handler, id] {
      // Registered before the handler is told, so a navigation the handler starts already finds
      // the script in the list.
      view_of(self).document_scripts.push_back(id);
      record("AddScriptToExecuteOnDocumentCreated completed " + utf8(id.c_str()));
      if (handler) {
        handler->lpVtbl->Invoke(handler, S_OK, id.c_str());
        handler->lpVtbl->Release(handler);
      }
      release_interface(self);
    });
    return S_OK;
  };
  vtbl.Reload = [](auto* self) {
    record("Reload");
    // Loads the view's current source again, with FALSE as the last argument where Navigate passes
    // TRUE: a reload does not count as the user's.
    navigate(view_of(self), view_of(self).source, COREWEBVIEW2_NAVIGATION_KIND_RELOAD, FALSE);
    return S_OK;
  };
  vtbl.AddWebResourceRequestedFilter = [](auto* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    record("AddWebResourceRequestedFilter " + utf8(uri) + " " + std::to_string(context));
    // The range test relies on ALL being the lowest value of the enumeration and OTHER the
    // highest. A filter that passes is appended as it is, so adding the same one twice leaves two
    // entries.
    if (context < COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || context > COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER) {
      return E_INVALIDARG;
    }
    // No address is the empty pattern, which matches nothing.
    view_of(self).filters.push_back({uri ? uri : L"", context});
    return S_OK;
  };
// Registers a handler under the event's name as text. Handlers of every type share one table as
// IUnknown, so the code that raises an event must use the same name and the matching handler type:
// raise_process_failed asks for "ProcessFailed" with ICoreWebView2ProcessFailedEventHandler. A
// wrong pair would compile and then call through the wrong interface.
#define DOUBLE_EVENT(name, Handler)                                                          \
  vtbl.add_##name = [](auto* self, Handler* handler, EventRegistrationToken* token) {        \
    return view_of(self).handlers.add(#name, reinterpret_cast<IUnknown*>(handler), token);  \
  };
  DOUBLE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  DOUBLE_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  DOUBLE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  DOUBLE_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  DOUBLE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  DOUBLE_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  DOUBLE_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
  DOUBLE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  DOUBLE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  DOUBLE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  DOUBLE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  DOUBLE_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  DOUBLE_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
  DOUBLE_EVENT(ClientCertificateRequested, ICoreWebView2ClientCertificateRequestedEventHandler)
  DOUBLE_EVENT(BasicAuthenticationRequested, ICoreWebView2BasicAuthenticationRequestedEventHandler)
  DOUBLE_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler)
  DOUBLE_EVENT(ServerCertificateErrorDetected, ICoreWebView2ServerCertificateErrorDetectedEventHandler)
  DOUBLE_EVENT(LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler)
  DOUBLE_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  DOUBLE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  DOUBLE_EVENT(NotificationReceived, ICoreWebView2NotificationReceivedEventHandler)
#undef DOUBLE_EVENT
  return vtbl;
}();

}  // namespace

// Kinds of process failure: without its browser process the view is
// closed; a renderer that ended leaves the runtime's error page in its
// place; one that does not respond is told again every few seconds until it
// responds ("raise responsive"), ends, or a new document replaces it.
constexpr UINT kUnresponsiveRepeat = 3000;

// Brings the view into the state that follows from the failure before it tells the handlers, so a
// handler that calls back into the view meets the new state. The kinds without a branch here are
// just logged and raised.
void raise_process_failed(View& view, int kind) {
  auto* args = make_args(kProcessFailedArgs, "ICoreWebView2ProcessFailedEventArgs",
                         {&IID_ICoreWebView2ProcessFailedEventArgs});
  args->number = kind;
  record("event ProcessFailed " + std::to_string(kind));
  // The closed flag is what the view's and the controller's strict tables test, and raise_event
  // and the key callback look at it too.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) view.closed = true;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    Document& document = view.navigations.document;
    // Ends a running repeat: the timer already posted finds the flag down and does no more than
    // release its reference.
    view.unresponsive = false;
    renderer_gone(view);
    document.error_page = true;
    document.body.clear();
    record("runtime error page shown");
  }
  // The flag keeps one failure from starting a second chain: raising the kind again while the view
  // is already unresponsive tells the handlers once more but posts no further timer.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE && !view.unresponsive) {
    view.unresponsive = true;
    auto* self = as<ICoreWebView2>(&view);
    // Taken for the timer, which gives it back when it fires. The view thus stays valid for the
    // whole wait, even if the shell releases it meanwhile.
    self->lpVtbl->AddRef(self);
    struct Repeat {
      static void after(ICoreWebView2* self) {
        // Each round posts a single timer. When it fires with the flag still up and the view open,
        // the nested raise_process_failed logs and raises the event and posts the next timer with
        // a reference of its own; otherwise the chain ends here.
        post_later(kUnresponsiveRepeat, [self] {
          View& view = *static_cast<View*>(reinterpret_cast<Object*>(self));
          if (view.unresponsive && !view.closed) {
            // Without this, the nested call would find the flag already up, skip its branch and
            // post nothing, so the repeat would stop after one round.
            view.unresponsive = false;  // raised again just below, which repeats it
            raise_process_failed(view, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
          }
          release_interface(self);
        });
      }
    };
    Repeat::after(self);
  }
  view.handlers.raise<ICoreWebView2ProcessFailedEventHandler>("ProcessFailed", as<ICoreWebView2>(&view),
                                                              as<ICoreWebView2ProcessFailedEventArgs>(args));
  // Gives up the reference held since make_args; a handler that wants the arguments for longer has
  // to take its own.
  release_interface(as<ICoreWebView2ProcessFailedEventArgs>(args));
}

// For callers that have no view at hand: it goes to the_view, and does nothing before there is one
// or once it is closed.
void raise_process_failed(int kind) {
  if (the_view && !the_view->closed) raise_process_failed(*the_view, kind);
}

void renderer_responsive() {
  if (!the_view) return;
  // Lowering the flag is enough to stop the repeat, as the pending timer checks it before raising
  // anything.
  the_view->unresponsive = false;
  renderer_answers_again(*the_view);
}

namespace {

// What a page or the runtime does on its own in `view`, on a test's word.
void raise_in(View& target, Controller& controller, const std::string& what, const std::string& argument) {
  if (what == "window.open") {
    // A page's script: window.open while loading, or from a timer.
    raise_page_event(target, controller, "new-window", "script " + argument);
  } else if (what == "process-failed") {
    // The argument is the number of the kind: "process-failed 1" is the renderer's exit, and
    // "process-failed 2" the renderer that stopped responding.
    raise_process_failed(target, std::atoi(argument.c_str()));
  } else if (what == "responsive") {  // the unresponsive renderer is back
    // Each function in the chain below returns whether it knew the event, and the first that did
    // ends the chain. A new group of events joins by adding its function there; what none of them
    // knows is logged as ignored.
    renderer_responsive();
  } else if (!raise_process_event(what, argument) && !raise_script_dialog(target, what, argument) &&
             !raise_permission_event(target, what, argument) && !raise_notification_event(target, what, argument) &&
             !raise_new_window_event(what, argument) && !raise_download_event(target, what, argument) &&
             !raise_navigation_event(target, what, argument) && !raise_resource_event(target, what, argument) &&
             !raise_page_event(target, controller, what, argument)) {
    record("raise ignored: unknown event " + what);
  }
}

// "in-popup <what> <argument>": the same in the window the page was given
// (NewWindow) instead of the page's own.
void raise_event(const std::string& what, const std::string& argument) {
  // Applies to "in-popup" as well: with the page's own view missing or closed, nothing is raised
  // in the pop-up either.
  if (!the_view || the_view->closed || !the_controller) {
    record("raise ignored: no web view yet");
    return;
  }
  if (what != "in-popup") {
    raise_in(*the_view, *the_controller, what, argument);
    return;
  }
  View* popup = page_window_view();
  // The pop-up's view can outlive its controller when someone still holds a reference to it. The
  // controller's destroy step clears this back pointer, so the test here prevents a call on a
  // deleted controller.
  if (!popup || popup->closed || !popup->controller) {
    record("raise ignored: the pop-up is closed");
    return;
  }
  // Splits the first word from the remainder: "process-failed 1" gives inner "process-failed" and
  // rest "1". The remainder keeps its inner spaces, and with a single word it stays empty.
  std::istringstream words(argument);
  std::string inner, rest;
  words >> inner;
  std::getline(words >> std::ws, rest);
  raise_in(*popup, *popup->controller, inner, rest);
}

// --- the controller ----------------------------------------------------------

template <class Interface>
Controller& controller_of(Interface* self) {
  return *static_cast<Controller*>(reinterpret_cast<Object*>(self));
}

// One vtable answers ICoreWebView2Controller to ICoreWebView2Controller4,
// each the start of the next.
const ICoreWebView2Controller4Vtbl kController = [] {
  auto vtbl = base_vtable<ICoreWebView2Controller4Vtbl, ICoreWebView2Controller4>();
  vtbl.put_Bounds = [](auto* self, RECT bounds) {
    record("put_Bounds " + std::to_string(bounds.left) + " " + std::to_string(bounds.top) + " " +
           std::to_string(bounds.right) + " " + std::to_string(bounds.bottom));
    Controller& controller = controller_of(self);
    // Stored before the window is looked at, so get_Bounds returns what was put even when the
    // window has gone.
    controller.bounds = bounds;
    if (controller.window) {
      // The rectangle holds edges while SetWindowPos wants a size: 10 20 110 70 places the window
      // at 10, 20 with a width of 100 and a height of 50. The flags leave its place in the
      // stacking order and the active window as they were.
      SetWindowPos(controller.window, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                   bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return S_OK;
  };
  vtbl.get_Bounds = [](auto* self, RECT* bounds) {
    if (!bounds) return E_POINTER;
    *bounds = controller_of(self).bounds;
    return S_OK;
  };
  vtbl.put_IsVisible = [](auto* self, BOOL visible) {
    record("put_IsVisible " + std::to_string(visible));
    Controller& controller = controller_of(self);
    // Any nonzero value is stored as TRUE, so putting 5 logs 5 but reads back as 1. The view gets
    // the same value, for code that has the view and not the controller.
    controller.visible = visible ? TRUE : FALSE;
    controller.view->visible = controller.visible;
    // SW_SHOWNA shows the window without activating it, so becoming visible does not take the
    // focus from the shell.
    if (controller.window) ShowWindow(controller.window, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  };
  vtbl.get_IsVisible = [](auto* self, BOOL* visible) {
    if (!visible) return E_POINTER;
    *visible = controller_of(self).visible;
    return S_OK;
  };
  vtbl.get_CoreWebView2 = [](auto* self, ICoreWebView2** out) {
    record("get_CoreWebView2");
    if (!out) return E_POINTER;
    // Lets a test have a controller whose creation succeeded but whose view cannot be had. The out
    // pointer is cleared first, so the caller is not left with an old value.
    if (settings().view_fails) {
      *out = nullptr;
      return E_FAIL;
    }
    *out = as<ICoreWebView2>(controller_of(self).view);
    (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  };
  vtbl.MoveFocus = [](auto* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    record("MoveFocus " + std::to_string(reason));
    // The three reasons are consecutive values, so the two ends are enough to refuse anything
    // else. A valid reason has the same effect whichever it is: the child window gets the focus,
    // if it still exists.
    if (reason < COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC || reason > COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS) {
      return E_INVALIDARG;
    }
    if (HWND window = controller_of(self).window) SetFocus(window);
    return S_OK;
  };
  vtbl.NotifyParentWindowPositionChanged = [](auto*) {
    record("NotifyParentWindowPositionChanged");
    return S_OK;
  };
  vtbl.Close = [](auto* self) {
    record("Close");
    Controller& controller = controller_of(self);
    // Comes first, so that the steps below, and any window message they cause, already meet a
    // closed view; the key callback, for one, then passes no keys on.
    controller.view->closed = true;
    close_downloads(*controller.view);
    // The member is emptied before the window goes, so the callback for a destroyed window no
    // longer finds a match and no later call uses the dead handle.
    destroy_child_window(std::exchange(controller.window, nullptr));
    // Both tables must be emptied, as the controller and the view each register handlers of their
    // own. A handler often refers back to the shell's objects, and the references kept here would
    // hold those alive after Close.
    controller.handlers.release_all();
    controller.view->handlers.release_all();
    record("handlers released");
    return S_OK;
  };
  vtbl.put_DefaultBackgroundColor = [](auto* self, COREWEBVIEW2_COLOR colour) {
    char text[16];
    // Alpha comes first, two digits to a part: an opaque colour with red 16, green 32 and blue 0
    // is logged as "ff102000".
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", colour.A, colour.R, colour.G, colour.B);
    record(std::string("put_DefaultBackgroundColor ") + text);
    // Opaque or fully transparent only.
    if (colour.A != 0 && colour.A != 255) return E_INVALIDARG;
    // RGB has no alpha, so a fully transparent colour reaches the child window as its plain red,
    // green and blue.
    set_child_colour(controller_of(self).window, RGB(colour.R, colour.G, colour.B));
    return S_OK;
  };
  vtbl.get_ZoomFactor = [](auto* self, double* zoom) {
    if (!zoom) return E_POINTER;
    *zoom = controller_of(self).zoom.reported;
    return S_OK;
  };
  vtbl.put_ZoomFactor = [](auto* self, double zoom) { return set_host_zoom(controller_of(self), zoom); };
  vtbl.put_AllowExternalDrop = [](auto*, BOOL allow) {
    record("put_AllowExternalDrop " + std::to_string(allow));
    return S_OK;
  };
  vtbl.add_AcceleratorKeyPressed = [](auto* self, ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                      EventRegistrationToken* token) {
    return controller_of(self).handlers.add("AcceleratorKeyPressed", reinterpret_cast<IUnknown*>(handler), token);
  };
  vtbl.add_MoveFocusRequested = [](auto* self, ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                  EventRegistrationToken* token) {
    return controller_of(self).handlers.add("MoveFocusRequested", reinterpret_cast<IUnknown*>(handler), token);
  };
  vtbl.add_ZoomFactorChanged = [](auto* self, ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                  EventRegistrationToken* token) {
    return controller_of(self).handlers.add("ZoomFactorChanged", reinterpret_cast<IUnknown*>(handler), token);
  };
  return vtbl;
}();

// --- the environment ---------------------------------------------------------

struct Environment : Object {};

// A controller being made: its window, and the handler told once, with the
// controller or a failure.
struct Creation {
  // Holds a reference until finish has told it. A null handler means that the creation is over,
  // which complete checks first.
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler = nullptr;
  HWND window = nullptr;

  void finish(HRESULT result, ICoreWebView2Controller* made) {
    // Emptying the member before the call makes the telling happen once: if the handler's own code
    // destroys the parent window, the nested finish finds nothing and returns.
    auto* told = std::exchange(handler, nullptr);
    if (!told) return;
    record("controller completed " + hresult_text(result));
    told->lpVtbl->Invoke(told, result, made);
    release_interface(told);
  }

  void parent_gone() {
    // The window is already being destroyed by the system, so it is forgotten here and not
    // destroyed a second time.
    window = nullptr;
    finish(E_ABORT, nullptr);
  }

  // The posted half of CreateCoreWebView2Controller: it either destroys the window and reports a
  // failure, or builds controller and view, gives them the window and reports success.
  void complete(bool transient_failure) {
    if (!handler) return;  // ended when the parent went
    if (settings().controller_fails_late || transient_failure) {
      // With the member emptied first, the window's callback does not take this for the parent
      // going. Otherwise parent_gone would tell the handler E_ABORT and the failure chosen on the
      // next line would reach nobody.
      destroy_child_window(std::exchange(window, nullptr));
      // When a test sets both kinds of failure, the transient one decides the code while it lasts,
      // and E_FAIL follows after that.
      finish(transient_failure ? settings().controller_failure : E_FAIL, nullptr);
      return;
    }
    auto* controller = make_object<Controller>(
        strict(kController, "ICoreWebView2Controller",
               [](Object* self) { return static_cast<Controller*>(self)->view->closed; }),
        "ICoreWebView2Controller",
        {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2, &IID_ICoreWebView2Controller3,
         &IID_ICoreWebView2Controller4});
    // The controller's closed test reads through this pointer, so the view has to be in place
    // before the shell receives the controller.
    controller->view = make_object<View>(
        strict(kView, "ICoreWebView2", [](Object* self) { return static_cast<View*>(self)->closed; }),
        "ICoreWebView2",
        {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
         &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
         &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
         &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
         &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
         &IID_ICoreWebView2_21, &IID_ICoreWebView2_22, &IID_ICoreWebView2_23, &IID_ICoreWebView2_24});
    // Must come before the window is handed over below, which leaves this member null.
    controller->view->parent = GetParent(window);
    controller->view->controller = controller;
    // From here the controller owns the window. The callback no longer matches this creation, so a
    // parent that goes later does not count as a failed creation.
    controller->window = std::exchange(window, nullptr);
    // Runs when the controller's last reference is released, with or without Close before it. The
    // process-wide pointers are cleared if they name this controller, and the view loses its back
    // pointer because the shell may still hold the view.
    controller->destroy = [](Object* self) {
      auto* controller = static_cast<Controller*>(self);
      if (the_controller == controller) {
        the_controller = nullptr;
        the_view = nullptr;
      }
      destroy_child_window(controller->window);
      controller->view->controller = nullptr;
      delete controller;
    };
    // Events a test raises go to the window's view, not to a later one the
    // shell made for a pop-up.
    if (!the_view || the_view->closed) {
      the_view = controller->view;
      the_controller = controller;
    }
    auto* pointer = as<ICoreWebView2Controller>(controller);
    finish(S_OK, pointer);
    release_interface(pointer);  // the shell keeps its own reference
  }
};

// Up to ICoreWebView2Environment8, each the start of the next.
const ICoreWebView2Environment8Vtbl kEnvironment = [] {
  auto vtbl = base_vtable<ICoreWebView2Environment8Vtbl, ICoreWebView2Environment8>();
  add_process_infos(vtbl);
  vtbl.CreateCoreWebView2Controller = [](ICoreWebView2Environment8*, HWND parent,
                                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    record("CreateCoreWebView2Controller");
    if (!handler) return E_POINTER;
    // Refused inside the call, before a reference is taken or a window made, so the handler is
    // never told. The other failures a test can choose come later, through the handler.
    if (settings().controller_fails_now) return E_FAIL;
    // The view's window is there before this call returns; its parent going
    // before the controller is handed over ends the creation at once, with
    // E_ABORT, inside that DestroyWindow.
    auto creation = std::make_shared<Creation>();
    creation->handler = handler;
    handler->lpVtbl->AddRef(handler);
    // Two callbacks go with the window. The first offers its messages to key_message while
    // the_view is open. The second learns that the window has gone: during the creation this ends
    // it with E_ABORT, and later it clears the handle in the_controller, so that calls such as
    // put_Bounds leave the dead window alone.
    creation->window = make_child_window(parent, {[](UINT message, WPARAM key, LPARAM data) {
                                                     return the_view && the_controller && !the_view->closed &&
                                                            key_message(*the_view, *the_controller, message, key,
                                                                        data);
                                                   },
                                                   [weak = std::weak_ptr<Creation>(creation)](HWND gone) {
                                                     if (auto creation = weak.lock(); creation && creation->window == gone) {
                                                       creation->parent_gone();
                                                     }
                                                     if (the_controller && the_controller->window == gone) {
                                                       the_controller->window = nullptr;
                                                     }
                                                   }});
    // A parent that cannot take a child is reported through the handler and not by the return
    // value. The code is 0x80070578, error 1400 as an HRESULT.
    if (!creation->window) {
      post([creation] { creation->finish(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr); });
      return S_OK;
    }
    static int creations = 0;
    // The first controller_failures creations fail and those after them are not affected: with 2,
    // the first and second fail and the third succeeds. The count covers the whole process and
    // leaves out calls that returned above, such as one without a usable parent.
    const bool transient_failure = ++creations <= settings().controller_failures;
    auto complete = [creation, transient_failure] { creation->complete(transient_failure); };
    if (settings().controller_delay > 0) {
      // Until the delay is over the shell has a window but no controller, which gives a test time
      // to destroy the parent in between.
      post_later(static_cast<UINT>(settings().controller_delay), std::move(complete));
    } else {
      post(std::move(complete));
    }
    return S_OK;
  };
  vtbl.CreateWebResourceResponse = [](ICoreWebView2Environment8*, IStream* content, int status, LPCWSTR reason,
                                      LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
    record("CreateWebResourceResponse " + std::to_string(status));
    if (!out) return E_POINTER;
    auto* response = make_object<Response>(kResponse, "ICoreWebView2WebResourceResponse",
                                           {&IID_ICoreWebView2WebResourceResponse});
    // The reference belongs to the response, whose destructor releases it. The content is not read
    // now but when record_response takes the body.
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

// Copies a string into memory from the COM task allocator, which the receiver frees with
// CoTaskMemFree. The size includes the terminator: three characters take 8 bytes, as wchar_t has
// two here. A failed allocation returns null, which getters such as get_Source turn into
// E_OUTOFMEMORY.
LPWSTR co_string(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) std::wcscpy(copy, text.c_str());
  return copy;
}

// Converts UTF-8 in two passes, the first to learn the length and the second to fill the string.
// With the length passed explicitly, no terminator is counted: the two bytes of "é" give one
// character. Empty input makes the first pass return 0, and the result is empty.
std::wstring wide(const std::string& text) {
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(needed > 0 ? needed : 0, L'\0');
  if (needed > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), needed);
  return out;
}

SettingsState& settings_state(View& view) { return view.settings; }

// Leaves a trace of a call the double has no code for, by interface and position in its table, as
// in "not implemented: ICoreWebView2 slot 5".
void record_unimplemented(const char* interface_name, std::size_t slot) {
  record(std::string("not implemented: ") + interface_name + " slot " + std::to_string(slot));
}

}  // namespace webview2_double

using namespace webview2_double;

// The entry point of the DLL. It checks the call, starts listening for the test's events and
// returns; the environment itself is made in a posted step, so the handler is told after this
// function has returned. The folders and the options have no effect beyond the log line.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("CreateCoreWebView2EnvironmentWithOptions " + utf8(browser_folder) + " " + utf8(user_data_folder) + " " +
         (options ? "options" : "(no options)"));
  // Comes before anything is started or referenced, so a refused call leaves nothing to undo.
  if (HRESULT refused = claim_ui_thread(); FAILED(refused)) return refused;
  if (!handler) return E_POINTER;
  // Connects the test's "raise" lines to raise_event. Those that arrive before a controller exists
  // are logged as ignored.
  start_control(raise_event);
  // Keeps the handler for the posted step, which releases it after telling it.
  handler->lpVtbl->AddRef(handler);
  post([handler] {
    auto* environment = make_object<Environment>(strict(kEnvironment, "ICoreWebView2Environment"),
                                                 "ICoreWebView2Environment",
                                                 {&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2,
                                                  &IID_ICoreWebView2Environment3, &IID_ICoreWebView2Environment4,
                                                  &IID_ICoreWebView2Environment5, &IID_ICoreWebView2Environment6,
                                                  &IID_ICoreWebView2Environment7, &IID_ICoreWebView2Environment8});
    handler->lpVtbl->Invoke(handler, S_OK, as<ICoreWebView2Environment>(environment));
    // The step gives up its own reference once the handler has returned; the environment lives on
    // through the one the shell took in the handler.
    release_interface(as<ICoreWebView2Environment>(environment));
    release_interface(handler);
  });
  return S_OK;
}
