// A page's alert, confirm, prompt and leave-page question, as the runtime
// raises them. With AreDefaultScriptDialogsEnabled left TRUE the runtime shows
// its own dialog, titled with the page's address, and raises nothing. Else
// ScriptDialogOpening: the page's script waits until the handler has returned
// or, when it took the deferral, until the deferral is completed; the answer
// is then what Accept and ResultText said (ResultText counts for a prompt
// only). The record says what the page got. A page whose `beforeunload`
// handler asks (navigation asks-to-leave) is asked so before a navigation
// away from it starts: the navigation goes on only when the handler's
// answer was accepted, which reaches it after Complete has returned.
#include <functional>
#include <sstream>

#include "deferral.h"
#include "runtime.h"
#include "strictness.h"

namespace webview2_double {

namespace {

struct DialogArgs : Object {
  View* view = nullptr;  // held
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
  std::wstring uri, message, default_text, result_text;
  bool accepted = false;
  bool deferred = false;
  bool answered = false;
  std::function<void(View&, bool accepted)> then;  // a navigation waiting on the answer
  ~DialogArgs() { release_interface(as<ICoreWebView2>(view)); }
};

template <class T, class Interface>
T& object_of(Interface* self) {
  return *static_cast<T*>(reinterpret_cast<Object*>(self));
}

const char* kind_name(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
      return "alert";
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
      return "confirm";
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT:
      return "prompt";
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD:
      return "beforeunload";
  }
  return "?";
}

// What the page's script gets back, once.
void answer(DialogArgs& args) {
  if (args.answered) {
    fault("a script dialog's deferral was completed twice");
    return;
  }
  args.answered = true;
  std::string got;
  switch (args.kind) {
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
      got = "undefined";
      break;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT:
      got = args.accepted ? "'" + utf8(args.result_text.c_str()) + "'" : "null";
      break;
    default:
      got = args.accepted ? "true" : "false";
  }
  record(std::string("script dialog answered ") + kind_name(args.kind) + ": " + got);
  // The answer goes to the page, and from the page to the navigation
  // waiting for it: later, not within Complete.
  if (args.then) {
    auto* view = as<ICoreWebView2>(args.view);
    view->lpVtbl->AddRef(view);
    post([view, then = args.then, accepted = args.accepted] {
      then(*static_cast<View*>(reinterpret_cast<Object*>(view)), accepted);
      release_interface(view);
    });
  }
}

HRESULT string_out(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = co_string(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

const ICoreWebView2ScriptDialogOpeningEventArgsVtbl kDialogArgs = [] {
  auto vtbl =
      base_vtable<ICoreWebView2ScriptDialogOpeningEventArgsVtbl, ICoreWebView2ScriptDialogOpeningEventArgs>();
  vtbl.get_Uri = [](ICoreWebView2ScriptDialogOpeningEventArgs* self, LPWSTR* uri) {
    return string_out(object_of<DialogArgs>(self).uri, uri);
  };
  vtbl.get_Kind = [](ICoreWebView2ScriptDialogOpeningEventArgs* self, COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) {
    if (!kind) return E_POINTER;
    *kind = object_of<DialogArgs>(self).kind;
    return S_OK;
  };
  vtbl.get_Message = [](ICoreWebView2ScriptDialogOpeningEventArgs* self, LPWSTR* message) {
    return string_out(object_of<DialogArgs>(self).message, message);
  };
  vtbl.get_DefaultText = [](ICoreWebView2ScriptDialogOpeningEventArgs* self, LPWSTR* text) {
    return string_out(object_of<DialogArgs>(self).default_text, text);
  };
  vtbl.get_ResultText = [](ICoreWebView2ScriptDialogOpeningEventArgs* self, LPWSTR* text) {
    return string_out(object_of<DialogArgs>(self).result_text, text);
  };
  vtbl.put_ResultText = [](ICoreWebView2ScriptDialogOpeningEventArgs* self, LPCWSTR text) {
    record("ScriptDialogOpeningEventArgs.put_ResultText " + utf8(text));
    if (!text) return E_INVALIDARG;
    object_of<DialogArgs>(self).result_text = text;
    return S_OK;
  };
  vtbl.Accept = [](ICoreWebView2ScriptDialogOpeningEventArgs* self) {
    record("ScriptDialogOpeningEventArgs.Accept");
    auto& args = object_of<DialogArgs>(self);
    if (args.answered) fault("Accept after the script dialog was answered");
    args.accepted = true;
    return S_OK;
  };
  vtbl.GetDeferral = [](ICoreWebView2ScriptDialogOpeningEventArgs* self, ICoreWebView2Deferral** out) {
    record("ScriptDialogOpeningEventArgs.GetDeferral");
    if (!out) return E_POINTER;
    auto& args = object_of<DialogArgs>(self);
    args.deferred = true;
    *out = make_deferral({"Deferral.Complete", "a script dialog's deferral was completed twice"},
                         [&args] { answer(args); }, {&args});
    return S_OK;
  };
  return vtbl;
}();

}  // namespace

namespace {

// Raises the dialog (or has the runtime show its own) and answers it when
// the handler returns without the deferral.
void open(View& view, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::string& message,
          const std::string& default_text, std::function<void(View&, bool)> then) {
  auto* args = make_object<DialogArgs>(kDialogArgs, "ICoreWebView2ScriptDialogOpeningEventArgs",
                                       {&IID_ICoreWebView2ScriptDialogOpeningEventArgs});
  args->view = &view;
  as<ICoreWebView2>(&view)->lpVtbl->AddRef(as<ICoreWebView2>(&view));
  args->kind = kind;
  args->uri = view.source;
  args->message = wide(message);
  args->default_text = wide(default_text);
  args->then = std::move(then);
  if (settings_state(view).default_script_dialogs) {
    record("runtime script dialog shown, titled " + utf8(view.source.c_str()));
    if (args->then) args->then(view, true);  // the user left, say
  } else {
    record(std::string("event ScriptDialogOpening ") + kind_name(kind));
    view.handlers.raise<ICoreWebView2ScriptDialogOpeningEventHandler>(
        "ScriptDialogOpening", as<ICoreWebView2>(&view), as<ICoreWebView2ScriptDialogOpeningEventArgs>(args));
    if (!args->deferred) answer(*args);
  }
  release_interface(as<ICoreWebView2ScriptDialogOpeningEventArgs>(args));
}

}  // namespace

bool raise_script_dialog(View& view, const std::string& what, const std::string& argument) {
  if (what != "script-dialog") return false;
  std::istringstream words(argument);
  std::string kind, rest;
  words >> kind;
  std::getline(words >> std::ws, rest);
  const auto bar = rest.find('|');
  const COREWEBVIEW2_SCRIPT_DIALOG_KIND value = kind == "confirm"        ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM
                                                : kind == "prompt"       ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT
                                                : kind == "beforeunload" ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD
                                                                         : COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
  // The leave-page question has no message of the page's.
  const std::string message = value == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD ? "" : rest.substr(0, bar);
  open(view, value, message, bar != std::string::npos ? rest.substr(bar + 1) : "", nullptr);
  return true;
}

void ask_before_unload(View& view, std::function<void(View&, bool leave)> then) {
  open(view, COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD, "", "", std::move(then));
}

}  // namespace webview2_double
