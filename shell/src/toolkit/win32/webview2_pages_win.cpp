// What pages may do in the WebView2 view, carried out from the shared page
// rules (pages/page_rules.h): navigations, new windows, external schemes,
// history, permissions, authentication and certificates, fullscreen, and the
// colour under pages.
#include "common/utf16_win.h"
#include "pages/page_rules.h"
#include "toolkit/win32/com_handler_win.h"
#include "toolkit/win32/default_handler_win.h"
#include "toolkit/win32/webview2_events_win.h"
#include "toolkit/win32/webview2_state_win.h"

namespace quelmar::toolkit {

using Microsoft::WRL::ComPtr;

namespace {


bool shows_builtin_page(std::string_view address) { return address.starts_with(kBuiltinOrigin); }

// Reload and history, then the address: the loader page is never reloaded
// (a failure text on it would be wiped for good) and history never leads
// back to it; mailto: followed by the user goes to the mail program.
HRESULT on_navigation_starting(WebViewState& state, ICoreWebView2NavigationStartingEventArgs* args) {
  const std::string uri = uri_of(args);
  // The page has let itself be left (it did not ask, or the user chose to
  // leave): the window closes, from its own procedure.
  if (uri == kLeaveAddress) {
    if (std::exchange(state.asked_to_leave, false)) PostMessageW(state.parent, kWebViewLeaveMessage, 0, 0);
    return args->put_Cancel(TRUE);
  }
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  // A runtime too old to tell the kind treats every navigation as new.
  if (auto with_kind = query_interface<ICoreWebView2NavigationStartingEventArgs3>(
          args, IID_ICoreWebView2NavigationStartingEventArgs3)) {
    with_kind->get_NavigationKind(&kind);
  }
  bool cancel = kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD ||
                (kind == COREWEBVIEW2_NAVIGATION_KIND_RELOAD && shows_builtin_page(uri));
  if (!cancel) {
    switch (pages::decide_navigation(uri, user_initiated(args), kBuiltinOrigin)) {
      case pages::Navigation::Allow:
        break;
      case pages::Navigation::OpenInDefaultHandler:
        ask_launch(state, uri, user_initiated(args));
        cancel = true;
        break;
      case pages::Navigation::Refuse:
        cancel = true;
        break;
    }
  }
  if (cancel) return args->put_Cancel(TRUE);
  // The page being loaded is this navigation's from now on.
  UINT64 id = 0;
  state.loading = true;
  state.awaited_navigation = SUCCEEDED(args->get_NavigationId(&id)) ? std::optional<UINT64>(id) : std::nullopt;
  state.uncommitted_navigation = state.awaited_navigation;
  return S_OK;
}

// Frames show web pages only; anything else would be an error page or a
// launch nobody followed. A frame of another origin makes the page's
// downloads unattributable (the runtime does not name their frame).
HRESULT on_frame_navigation_starting(WebViewState& state, ICoreWebView2NavigationStartingEventArgs* args) {
  const std::string uri = uri_of(args);
  if (pages::decide_navigation(uri, false, kBuiltinOrigin) != pages::Navigation::Allow) return args->put_Cancel(TRUE);
  const std::string trusted = state.hooks.trusted_origin ? state.hooks.trusted_origin() : std::string();
  if (pages::frame_is_foreign(uri, trusted)) state.foreign_frame = true;
  return S_OK;
}

// The first page shown after the loader has its colour under it, so that a
// dark page follows the loader without a white flash; every later page,
// the runtime's error pages among them, is drawn on the web's white.
void on_navigation_completed(WebViewState& state, ICoreWebView2NavigationCompletedEventArgs* args) {
  COREWEBVIEW2_WEB_ERROR_STATUS status{};
  if (state.background_is_white ||
      (SUCCEEDED(args->get_WebErrorStatus(&status)) && status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)) {
    return;
  }
  const std::string source = current_source(state);
  if (source.empty() || shows_builtin_page(source)) return;
  auto with_colour = query_interface<ICoreWebView2Controller2>(state.controller.Get(), IID_ICoreWebView2Controller2);
  if (with_colour && SUCCEEDED(with_colour->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 255, 255, 255}))) {
    state.background_is_white = true;
  }
}

// The runtime may launch a scheme by itself from a trustworthy origin
// (127.0.0.1 is one): it never does; the rules say what is launched.
HRESULT on_external_uri_scheme(WebViewState& state, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
  const std::string uri = uri_of(args);
  const HRESULT result = args->put_Cancel(TRUE);
  if (SUCCEEDED(result) &&
      pages::decide_navigation(uri, user_initiated(args), kBuiltinOrigin) == pages::Navigation::OpenInDefaultHandler) {
    ask_launch(state, uri, user_initiated(args));
  }
  return result;
}

// Adds `handler` through `add` of a later version of the view's interface;
// a runtime without that version has no such event.
template <class Interface, class Event, class Handler>
Result<void> add_event(ICoreWebView2& view, const IID& iid,
                       HRESULT (STDMETHODCALLTYPE Interface::*add)(Event*, EventRegistrationToken*), const char* what,
                       const ComPtr<Handler>& handler) {
  auto newer = query_interface<Interface>(&view, iid);
  if (!newer) return {};
  EventRegistrationToken token{};
  return checked((newer.Get()->*add)(handler.Get(), &token), what);
}

}  // namespace

Result<void> add_page_rules(WebViewState& state, const WeakWebViewState& weak) {
  ICoreWebView2& view = *state.view.Get();
  // Two clicks within the desktop's double-click time are one double-click.
  pages::PopupTiming timing;
  timing.double_click_ms = GetDoubleClickTime();
  state.popups = pages::PopupLife(timing);
  EventRegistrationToken token{};
  auto starting = make_com_handler<NavigationStarting>(
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        auto state = weak.lock();
        return state ? on_navigation_starting(*state, args) : S_OK;
      });
  if (auto done = checked(view.add_NavigationStarting(starting.Get(), &token), "add_NavigationStarting"); !done) {
    return done;
  }
  auto frame_starting = make_com_handler<NavigationStarting>(
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        auto state = weak.lock();
        return state ? on_frame_navigation_starting(*state, args) : args->put_Cancel(TRUE);
      });
  if (auto done = checked(view.add_FrameNavigationStarting(frame_starting.Get(), &token),
                          "add_FrameNavigationStarting");
      !done) {
    return done;
  }
  // A new document in the main frame, without the old one's frames. The
  // page being loaded has committed: whatever it still loads, it is the
  // user's from now on (pages/page_life.h).
  auto loading = make_com_handler<ContentLoading>([weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
    auto state = weak.lock();
    if (!state) return S_OK;
    state->foreign_frame = false;
    state->uncommitted_navigation.reset();  // the document that may ask now
    UINT64 id = 0;
    if (state->awaited_navigation && SUCCEEDED(args->get_NavigationId(&id)) && id == *state->awaited_navigation) {
      state->life.committed();
    }
    return S_OK;
  });
  if (auto done = checked(view.add_ContentLoading(loading.Get(), &token), "add_ContentLoading"); !done) return done;
  auto completed = make_com_handler<NavigationCompleted>(
      [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        if (auto state = weak.lock()) on_navigation_completed(*state, args);
        return S_OK;
      });
  if (auto done = checked(view.add_NavigationCompleted(completed.Get(), &token), "add_NavigationCompleted"); !done) {
    return done;
  }
  auto new_window = make_com_handler<NewWindowRequested>(
      [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        auto state = weak.lock();
        // No window opens, ever: the main window is the only one.
        return state ? ask_new_window(*state, weak, args) : args->put_Handled(TRUE);
      });
  if (auto done = checked(view.add_NewWindowRequested(new_window.Get(), &token), "add_NewWindowRequested"); !done) {
    return done;
  }
  // Allowed; the window follows, and Esc (the runtime's) leaves.
  auto full_screen = make_com_handler<FullScreenChanged>([weak](ICoreWebView2* sender, IUnknown*) {
    auto state = weak.lock();
    BOOL contains = FALSE;
    if (state && sender && SUCCEEDED(sender->get_ContainsFullScreenElement(&contains)) && state->hooks.on_fullscreen) {
      state->hooks.on_fullscreen(contains != FALSE);
    }
    return S_OK;
  });
  if (auto done = checked(view.add_ContainsFullScreenElementChanged(full_screen.Get(), &token),
                          "add_ContainsFullScreenElementChanged");
      !done) {
    return done;
  }

  return add_view_guards(view, weak, true);
}

Result<void> add_view_guards(ICoreWebView2& view, const WeakWebViewState& weak, bool launches) {
  // The window's own view is the one whose pages may be the engine's.
  if (auto done = add_permission_rules(view, weak, launches); !done) return done;
  if (auto done = add_notification_rules(view, weak, launches); !done) return done;
  // Newer events; a runtime without one has no such prompt or launch to stop.
  auto external = make_com_handler<ExternalUriScheme>(
      [weak, launches](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
        auto state = launches ? weak.lock() : nullptr;
        return state ? on_external_uri_scheme(*state, args) : args->put_Cancel(TRUE);
      });
  if (auto done = add_event(view, IID_ICoreWebView2_18, &ICoreWebView2_18::add_LaunchingExternalUriScheme,
                            "add_LaunchingExternalUriScheme", external);
      !done) {
    return done;
  }
  // Refused without a prompt; the page gets the failure.
  auto authentication = make_com_handler<BasicAuthentication>(
      [](ICoreWebView2*, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) { return args->put_Cancel(TRUE); });
  if (auto done = add_event(view, IID_ICoreWebView2_10, &ICoreWebView2_10::add_BasicAuthenticationRequested,
                            "add_BasicAuthenticationRequested", authentication);
      !done) {
    return done;
  }
  auto server_certificate = make_com_handler<ServerCertificateError>(
      [](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
        return args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
      });
  if (auto done = add_event(view, IID_ICoreWebView2_14, &ICoreWebView2_14::add_ServerCertificateErrorDetected,
                            "add_ServerCertificateErrorDetected", server_certificate);
      !done) {
    return done;
  }
  auto client_certificate = make_com_handler<ClientCertificate>(
      [](ICoreWebView2*, ICoreWebView2ClientCertificateRequestedEventArgs* args) { return args->put_Cancel(TRUE); });
  return add_event(view, IID_ICoreWebView2_5, &ICoreWebView2_5::add_ClientCertificateRequested,
                   "add_ClientCertificateRequested", client_certificate);
}

}  // namespace quelmar::toolkit
