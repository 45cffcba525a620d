// What the runtime does with the host's answer to NewWindowRequested: at
// once when the handler returned, or when the deferral it took is completed.
// A NewWindow (a core web view of the same environment, never navigated,
// set once, before the event is over) becomes the page's window: it is sent
// to the requested address (about:blank for window.open('')), and the
// page's later "w.location = ..." navigates it ("raise popup-navigate
// <uri>"). Without one, Handled says whether the runtime opens a window of
// its own.
#include "deferral.h"
#include "runtime.h"
#include "strictness.h"

namespace webview2_double {

namespace {

View* page_window = nullptr;  // the last NewWindow given to a page, held

// A completed deferral: the runtime acts on the answer, once.
void complete_deferral(EventArgs& args) {
  if (args.answered) {
    fault("a new window's deferral was completed twice");
    return;
  }
  finish_new_window(*args.opener, args);
}

}  // namespace

void add_new_window_answers(ICoreWebView2NewWindowRequestedEventArgsVtbl& vtbl) {
  vtbl.GetDeferral = [](ICoreWebView2NewWindowRequestedEventArgs* self, ICoreWebView2Deferral** out) {
    record("NewWindowRequestedEventArgs.GetDeferral");
    if (!out) return E_POINTER;
    auto& args = args_of(self);
    if (args.answered) {
      fault("GetDeferral after the new window request was answered");
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    args.deferred = true;
    *out = make_deferral({"NewWindowRequested Deferral.Complete", "a new window's deferral was completed twice"},
                         [&args] { complete_deferral(args); }, {&args, args.opener});
    return S_OK;
  };
  vtbl.put_NewWindow = [](ICoreWebView2NewWindowRequestedEventArgs* self, ICoreWebView2* given) {
    record("NewWindowRequestedEventArgs.put_NewWindow");
    auto& args = args_of(self);
    if (!given) return E_INVALIDARG;
    auto* view = static_cast<View*>(reinterpret_cast<Object*>(given));
    const char* refused = args.answered              ? "after the request was answered"
                          : args.child               ? "a second time"
                          : view == args.opener      ? "with the opener itself"
                          : view->closed                                  ? "with a closed web view"
                          : view->navigations.next_id != 1 || !view->source.empty()
                              ? "with a web view that was navigated"
                              : nullptr;
    if (refused) {
      fault(std::string("put_NewWindow ") + refused);
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    given->lpVtbl->AddRef(given);
    args.child = reinterpret_cast<IUnknown*>(given);
    return S_OK;
  };
  vtbl.get_NewWindow = [](ICoreWebView2NewWindowRequestedEventArgs* self, ICoreWebView2** out) {
    if (!out) return E_POINTER;
    *out = reinterpret_cast<ICoreWebView2*>(args_of(self).child);
    if (*out) (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  };
}

void finish_new_window(View& opener, EventArgs& args) {
  args.answered = true;
  (void)opener;
  if (args.child) {
    auto* view = reinterpret_cast<View*>(args.child);
    record(std::string("new window given to the page, ") + (view->visible ? "shown" : "hidden"));
    if (page_window) release_interface(as<ICoreWebView2>(page_window));
    page_window = view;
    as<ICoreWebView2>(view)->lpVtbl->AddRef(as<ICoreWebView2>(view));
    navigate(*view, args.uri.empty() ? L"about:blank" : args.uri, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, FALSE);
  } else if (!args.flag) {
    // Unhandled, the runtime opens a pop-up window of its own.
    CreateWindowExW(0, L"STATIC", args.uri.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                    400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    record("opened a pop-up window " + utf8(args.uri.c_str()));
  } else {
    record("no window opened");
  }
}

View* page_window_view() { return page_window; }

bool raise_new_window_event(const std::string& what, const std::string& argument) {
  if (what != "popup-navigate") return false;
  if (!page_window || page_window->closed) {
    record("raise ignored: the pop-up is closed");
  } else {
    navigate(*page_window, wide(argument), COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, FALSE);
  }
  return true;
}

}  // namespace webview2_double
