// Pop-ups that start blank: a page opens an empty window on a click
// (window.open('')) and sends it to an address once a request has answered.
// The page is given a hidden web view of the window's environment (the
// runtime's NewWindow, made while the request is deferred), which is never
// shown: the address it is sent to goes where a link with a target would,
// an engine address is fetched (a download saved, a page sent to the
// browser), and the view is closed once sent or after ten seconds; one
// whose download runs stays until the download has ended, since closing a
// view interrupts what it is downloading.
#include <map>
#include <memory>
#include <utility>

#include "common/utf16_win.h"
#include "pages/page_rules.h"
#include "toolkit/win32/com_handler_win.h"
#include "toolkit/win32/default_handler_win.h"
#include "toolkit/win32/webview2_events_win.h"
#include "toolkit/win32/webview2_state_win.h"

namespace quelmar::toolkit {

using Microsoft::WRL::ComPtr;

struct HiddenPopup {
  WeakWebViewState opener;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  bool sent = false;      // the page sent it to an address
  bool fetching = false;  // an engine address, loading to see whether it is a download
  UINT_PTR timer = 0;
};

namespace {


constexpr UINT kPopupMilliseconds = 10000;

// Thread timers, by id: the pop-up each one closes.
std::map<UINT_PTR, std::weak_ptr<HiddenPopup>>& timers() {
  static std::map<UINT_PTR, std::weak_ptr<HiddenPopup>> by_id;
  return by_id;
}

void stop_timer(HiddenPopup& popup) {
  if (!popup.timer) return;
  KillTimer(nullptr, popup.timer);
  timers().erase(std::exchange(popup.timer, 0));
}

void close_now(const std::shared_ptr<HiddenPopup>& popup) {
  stop_timer(*popup);
  if (popup->controller) popup->controller->Close();
  if (auto opener = popup->opener.lock()) std::erase(opener->hidden_popups, popup);
}

void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto found = timers().find(id);
  if (found == timers().end()) return;
  auto popup = found->second.lock();
  timers().erase(found);
  if (popup) {
    popup->timer = 0;
    close_now(popup);
  }
}

// Closes the pop-up after `milliseconds`; 0 soon, but never inside one of
// its own view's handlers.
void close_after(const std::shared_ptr<HiddenPopup>& popup, UINT milliseconds) {
  stop_timer(*popup);
  popup->timer = SetTimer(nullptr, 0, milliseconds, on_timer);
  if (popup->timer) {
    timers()[popup->timer] = popup;
  } else if (milliseconds == 0) {
    popup->controller.Reset();  // no timer: left to the runtime, unseen
  }
}

HRESULT on_popup_navigation(const std::shared_ptr<HiddenPopup>& popup, ICoreWebView2NavigationStartingEventArgs* args) {
  const std::string uri = uri_of(args);
  if (!popup->sent && pages::is_blank_address(uri)) return S_OK;  // the blank document it starts with
  if (popup->fetching) return S_OK;                               // the engine's redirects
  const bool first = !std::exchange(popup->sent, true);
  auto opener = popup->opener.lock();
  if (first && opener) {
    const std::string trusted = opener->hooks.trusted_origin ? opener->hooks.trusted_origin() : std::string();
    switch (pages::decide_popup_address(uri, trusted)) {
      case pages::PopupAddress::FetchFromEngine:
        popup->fetching = true;
        return S_OK;
      case pages::PopupAddress::OpenInDefaultBrowser:
      case pages::PopupAddress::OpenInMailProgram:
        open_in_default_handler(uri);
        break;
      case pages::PopupAddress::Nothing:
        break;
    }
  }
  close_after(popup, 0);
  return args->put_Cancel(TRUE);
}

// A fetched engine address that showed a page rather than starting a
// download: a page for the browser, as any other address.
void on_popup_completed(const std::shared_ptr<HiddenPopup>& popup, ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  if (!popup->fetching || FAILED(args->get_IsSuccess(&success))) return;
  popup->fetching = false;
  LPWSTR source = nullptr;
  if (success && SUCCEEDED(popup->view->get_Source(&source)) && source) open_in_default_handler(to_utf8(source));
  CoTaskMemFree(source);
  close_after(popup, 0);
}

// The engine's download, judged as if the opener's page had started it.
HRESULT on_popup_download(const std::shared_ptr<HiddenPopup>& popup, ICoreWebView2DownloadStartingEventArgs* args) {
  auto opener = popup->opener.lock();
  if (!opener || !popup->fetching) return args->put_Cancel(TRUE);
  popup->fetching = false;
  const HRESULT answered = answer_download(*opener, popup->opener, args, current_source(*opener));
  BOOL cancelled = TRUE;
  ComPtr<ICoreWebView2DownloadOperation> operation;
  if (SUCCEEDED(args->get_Cancel(&cancelled)) && !cancelled && SUCCEEDED(args->get_DownloadOperation(&operation)) &&
      operation) {
    const std::weak_ptr<HiddenPopup> weak = popup;
    auto ended = make_com_handler<DownloadStateChanged>([weak](ICoreWebView2DownloadOperation* sender, IUnknown*) {
      COREWEBVIEW2_DOWNLOAD_STATE state{};
      auto popup = weak.lock();
      if (popup && sender && SUCCEEDED(sender->get_State(&state)) && state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
        close_after(popup, 0);
      }
      return S_OK;
    });
    EventRegistrationToken token{};
    if (SUCCEEDED(operation->add_StateChanged(ended.Get(), &token))) {
      stop_timer(*popup);  // kept, hidden, while the download runs
      return answered;
    }
  }
  close_after(popup, 0);
  return answered;
}

Result<void> watch_popup(const std::shared_ptr<HiddenPopup>& popup) {
  ICoreWebView2& view = *popup->view.Get();
  const std::weak_ptr<HiddenPopup> weak = popup;
  EventRegistrationToken token{};
  auto starting = make_com_handler<NavigationStarting>(
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        auto popup = weak.lock();
        return popup ? on_popup_navigation(popup, args) : args->put_Cancel(TRUE);
      });
  if (auto done = checked(view.add_NavigationStarting(starting.Get(), &token), "add_NavigationStarting"); !done) {
    return done;
  }
  auto completed = make_com_handler<NavigationCompleted>(
      [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        if (auto popup = weak.lock()) on_popup_completed(popup, args);
        return S_OK;
      });
  if (auto done = checked(view.add_NavigationCompleted(completed.Get(), &token), "add_NavigationCompleted"); !done) {
    return done;
  }
  // Its own script may try what a page could: no window of its own.
  auto new_window = make_com_handler<NewWindowRequested>(
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return args->put_Handled(TRUE); });
  if (auto done = checked(view.add_NewWindowRequested(new_window.Get(), &token), "add_NewWindowRequested"); !done) {
    return done;
  }
  auto with_downloads = query_interface<ICoreWebView2_4>(&view, IID_ICoreWebView2_4);
  if (!with_downloads) return {};
  auto download = make_com_handler<DownloadStarting>(
      [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
        auto popup = weak.lock();
        return popup ? on_popup_download(popup, args) : args->put_Cancel(TRUE);
      });
  return checked(with_downloads->add_DownloadStarting(download.Get(), &token), "add_DownloadStarting");
}

// The view made for the request becomes the page's window, hidden; without
// it nothing opens.
void give_popup(WebViewState& state, const WeakWebViewState& weak, ICoreWebView2NewWindowRequestedEventArgs* args,
                ICoreWebView2Controller* controller) {
  auto popup = std::make_shared<HiddenPopup>();
  popup->opener = weak;
  popup->controller = controller;
  const bool ready = SUCCEEDED(controller->put_IsVisible(FALSE)) &&
                     SUCCEEDED(controller->get_CoreWebView2(&popup->view)) && popup->view && watch_popup(popup) &&
                     SUCCEEDED(args->put_NewWindow(popup->view.Get()));
  args->put_Handled(TRUE);
  if (!ready) {
    controller->Close();
    return;
  }
  state.hidden_popups.push_back(popup);
  close_after(popup, kPopupMilliseconds);
}

}  // namespace

bool open_hidden_popup(WebViewState& state, const WeakWebViewState& weak,
                       ICoreWebView2NewWindowRequestedEventArgs* args) {
  ComPtr<ICoreWebView2Deferral> deferral;
  if (!state.environment || FAILED(args->GetDeferral(&deferral)) || !deferral) return false;
  // The page waits with an unsent window until the view for it is made.
  const ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request(args);
  auto created = make_com_handler<ControllerCreated>(
      [weak, request, deferral](HRESULT result, ICoreWebView2Controller* controller) {
        auto state = weak.lock();
        if (state && SUCCEEDED(result) && controller) {
          give_popup(*state, weak, request.Get(), controller);
        } else {
          request->put_Handled(TRUE);
          if (controller) controller->Close();
        }
        deferral->Complete();
        return S_OK;
      });
  if (FAILED(state.environment->CreateCoreWebView2Controller(state.parent, created.Get()))) {
    args->put_Handled(TRUE);
    deferral->Complete();
  }
  return true;
}

}  // namespace quelmar::toolkit
