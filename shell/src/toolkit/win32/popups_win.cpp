// New windows and pop-ups that start blank, carried out for WebView2: the
// window's PopupLife (pages/popup_life.h) decides; this translates the
// runtime's events into its events and does what it answers. A pop-up is a
// hidden web view of the window's environment (the runtime's NewWindow,
// made while the request is deferred), never shown, with the main view's
// rules for what its page may ask.
#include <map>
#include <memory>
#include <utility>

#include "common/utf16_win.h"
#include "pages/popup_life.h"
#include "toolkit/win32/com_handler_win.h"
#include "toolkit/win32/default_handler_win.h"
#include "toolkit/win32/webview2_events_win.h"
#include "toolkit/win32/webview2_state_win.h"

namespace quelmar::toolkit {

using Microsoft::WRL::ComPtr;

struct HiddenPopup {
  WeakWebViewState opener;
  pages::PopupId id = 0;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  bool closing = false;
};

namespace {

std::int64_t now_ms() { return static_cast<std::int64_t>(GetTickCount64()); }

pages::Gesture gesture_of(bool user) {
  LASTINPUTINFO input{sizeof input, 0};
  return {user, GetLastInputInfo(&input) ? static_cast<std::uint64_t>(input.dwTime) + 1 : 0};
}

// Thread timers, by id: the window whose pop-ups' clock each one is.
std::map<UINT_PTR, WeakWebViewState>& clocks() {
  static std::map<UINT_PTR, WeakWebViewState> by_id;
  return by_id;
}

void arm_clock(WebViewState& state, const WeakWebViewState& weak);

void close_popup(WebViewState& state, const std::shared_ptr<HiddenPopup>& popup) {
  if (popup->controller) popup->controller->Close();
  std::erase(state.hidden_popups, popup);
}

std::shared_ptr<HiddenPopup> popup_of(WebViewState& state, pages::PopupId id) {
  for (const auto& popup : state.hidden_popups) {
    if (popup->id == id) return popup;
  }
  return nullptr;
}

// Closes the pop-ups marked closing (outside their views' handlers), then
// those whose time is up, and arms the clock for the next deadline.
void CALLBACK on_clock(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto found = clocks().find(id);
  if (found == clocks().end()) return;
  const WeakWebViewState weak = found->second;
  clocks().erase(found);
  auto state = weak.lock();
  if (!state) return;
  state->popup_clock = 0;
  for (const auto& popup : std::vector(state->hidden_popups)) {
    if (popup->closing) close_popup(*state, popup);
  }
  const pages::PopupsExpired expired = state->popups.expire(now_ms());
  for (pages::PopupId ended : expired.ended) {
    if (auto popup = popup_of(*state, ended)) close_popup(*state, popup);
  }
  if (expired.tell) tell_refusal(*state, *expired.tell);
  arm_clock(*state, weak);
}

void arm_clock(WebViewState& state, const WeakWebViewState& weak) {
  if (state.popup_clock) {
    KillTimer(nullptr, state.popup_clock);
    clocks().erase(std::exchange(state.popup_clock, 0));
  }
  std::optional<std::int64_t> next = state.popups.next_deadline();
  for (const auto& popup : state.hidden_popups) {
    if (popup->closing) next = now_ms();
  }
  if (!next) return;
  const auto wait = static_cast<UINT>(std::max<std::int64_t>(USER_TIMER_MINIMUM, *next - now_ms()));
  state.popup_clock = SetTimer(nullptr, 0, wait, on_clock);
  if (state.popup_clock) clocks()[state.popup_clock] = weak;
}

// A step about one pop-up: its launch and telling as for the window, then
// its close, soon.
void carry_out(WebViewState& state, const std::shared_ptr<HiddenPopup>& popup, const pages::PopupStep& step) {
  carry_out_step(state, step);
  if (step.close) popup->closing = true;
  arm_clock(state, popup->opener);
}

// The life's step for the pop-up, from its window; none once either is gone.
template <class Event>
std::optional<pages::PopupStep> step_for(const std::weak_ptr<HiddenPopup>& weak, Event event) {
  auto popup = weak.lock();
  auto state = popup ? popup->opener.lock() : nullptr;
  if (!state || popup->closing) return std::nullopt;
  const pages::PopupStep step = event(*state, popup->id);
  carry_out(*state, popup, step);
  return step;
}

HRESULT on_popup_navigation(const std::weak_ptr<HiddenPopup>& weak, ICoreWebView2NavigationStartingEventArgs* args) {
  const std::string uri = uri_of(args);
  BOOL redirected = FALSE;
  args->get_IsRedirected(&redirected);
  const auto step = step_for(weak, [&](WebViewState& state, pages::PopupId id) {
    const std::string trusted = state.hooks.trusted_origin ? state.hooks.trusted_origin() : std::string();
    return state.popups.navigation(id, uri, redirected != FALSE, trusted, now_ms());
  });
  return step && step->answer == pages::PopupStep::Answer::Allow ? S_OK : args->put_Cancel(TRUE);
}

// A fetched engine address that showed a page rather than starting a
// download is for the browser; one the engine failed is gone. A navigation
// the life cancelled, or one that became a download, is no failure.
void on_popup_completed(const std::weak_ptr<HiddenPopup>& weak, ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  COREWEBVIEW2_WEB_ERROR_STATUS status{};
  if (FAILED(args->get_IsSuccess(&success)) ||
      (!success && SUCCEEDED(args->get_WebErrorStatus(&status)) &&
       status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)) {
    return;
  }
  step_for(weak, [&](WebViewState& state, pages::PopupId id) {
    if (!success) return state.popups.fetch_failed(id);
    auto popup = weak.lock();
    LPWSTR source = nullptr;
    std::string address;
    if (SUCCEEDED(popup->view->get_Source(&source)) && source) address = to_utf8(source);
    CoTaskMemFree(source);
    return state.popups.response(id, false, address, now_ms());
  });
}

// The engine's download, judged as if the opener's page had started it; it
// keeps the pop-up until it has ended, since closing a view interrupts
// what it downloads.
HRESULT on_popup_download(const std::weak_ptr<HiddenPopup>& weak, ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> asked;
  const std::string uri = SUCCEEDED(args->get_DownloadOperation(&asked)) && asked ? uri_of(asked.Get()) : "";
  const auto step = step_for(weak, [&](WebViewState& state, pages::PopupId id) {
    return state.popups.response(id, true, uri, now_ms());
  });
  auto popup = weak.lock();
  auto state = popup ? popup->opener.lock() : nullptr;
  if (!step || step->answer != pages::PopupStep::Answer::Download || !state) return args->put_Cancel(TRUE);
  const HRESULT answered = answer_download(*state, popup->opener, args, current_source(*state));
  BOOL cancelled = TRUE;
  ComPtr<ICoreWebView2DownloadOperation> operation;
  EventRegistrationToken token{};
  if (SUCCEEDED(args->get_Cancel(&cancelled)) && !cancelled && SUCCEEDED(args->get_DownloadOperation(&operation)) &&
      operation) {
    auto ended = make_com_handler<DownloadStateChanged>([weak](ICoreWebView2DownloadOperation* sender, IUnknown*) {
      COREWEBVIEW2_DOWNLOAD_STATE now{};
      if (sender && SUCCEEDED(sender->get_State(&now)) && now != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
        step_for(weak, [](WebViewState& state, pages::PopupId id) { return state.popups.download_ended(id); });
      }
      return S_OK;
    });
    if (SUCCEEDED(operation->add_StateChanged(ended.Get(), &token))) return answered;
  }
  step_for(weak, [](WebViewState& state, pages::PopupId id) { return state.popups.download_ended(id); });
  return answered;
}

Result<void> watch_popup(const std::shared_ptr<HiddenPopup>& popup) {
  ICoreWebView2& view = *popup->view.Get();
  const std::weak_ptr<HiddenPopup> weak = popup;
  EventRegistrationToken token{};
  auto starting = make_com_handler<NavigationStarting>(
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        return on_popup_navigation(weak, args);
      });
  if (auto done = checked(view.add_NavigationStarting(starting.Get(), &token), "add_NavigationStarting"); !done) {
    return done;
  }
  auto completed = make_com_handler<NavigationCompleted>(
      [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        on_popup_completed(weak, args);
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
  // The main view's rules: permissions, authentication, certificates,
  // dialogs; its schemes go nowhere but where its life sends them.
  if (auto done = add_view_guards(view, popup->opener, false); !done) return done;
  if (auto done = add_script_dialog_rules(view, popup->opener); !done) return done;
  auto with_downloads = query_interface<ICoreWebView2_4>(&view, IID_ICoreWebView2_4);
  if (!with_downloads) return {};
  auto download = make_com_handler<DownloadStarting>(
      [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) { return on_popup_download(weak, args); });
  return checked(with_downloads->add_DownloadStarting(download.Get(), &token), "add_DownloadStarting");
}

// The view made for the request becomes the page's window, hidden; without
// it nothing opens, and the life forgets it.
void give_popup(WebViewState& state, const WeakWebViewState& weak, pages::PopupId id,
                ICoreWebView2NewWindowRequestedEventArgs* args, ICoreWebView2Controller* controller) {
  auto popup = std::make_shared<HiddenPopup>();
  popup->opener = weak;
  popup->id = id;
  popup->controller = controller;
  const bool ready = SUCCEEDED(controller->put_IsVisible(FALSE)) &&
                     SUCCEEDED(controller->get_CoreWebView2(&popup->view)) && popup->view &&
                     watch_popup(popup) && SUCCEEDED(args->put_NewWindow(popup->view.Get()));
  args->put_Handled(TRUE);
  if (!ready) {
    controller->Close();
    state.popups.gone(id);
    return;
  }
  state.hidden_popups.push_back(popup);
}

// window.open('') on a click: a hidden view the page can send somewhere,
// made while the request waits; false when the request cannot wait.
bool open_hidden_popup(WebViewState& state, const WeakWebViewState& weak, pages::PopupId id,
                       ICoreWebView2NewWindowRequestedEventArgs* args) {
  ComPtr<ICoreWebView2Deferral> deferral;
  if (!state.environment || FAILED(args->GetDeferral(&deferral)) || !deferral) return false;
  // The page waits with an unsent window until the view for it is made.
  const ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request(args);
  auto created = make_com_handler<ControllerCreated>(
      [weak, id, request, deferral](HRESULT result, ICoreWebView2Controller* controller) {
        auto state = weak.lock();
        if (state && SUCCEEDED(result) && controller) {
          give_popup(*state, weak, id, request.Get(), controller);
        } else {
          request->put_Handled(TRUE);
          if (controller) controller->Close();
          if (state) state->popups.gone(id);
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

}  // namespace

// A refusal the user could notice is told by the window's note, and so to
// screen readers.
void tell_refusal(WebViewState& state, const std::string& text) {
  if (state.hooks.on_note) state.hooks.on_note(Note{text, true, std::nullopt, {}});
}

void carry_out_step(WebViewState& state, const pages::PopupStep& step) {
  if (step.launch) open_in_default_handler(*step.launch);
  if (step.tell) tell_refusal(state, *step.tell);
}

HRESULT ask_new_window(WebViewState& state, const WeakWebViewState& weak,
                       ICoreWebView2NewWindowRequestedEventArgs* args) {
  const pages::PopupStep step = state.popups.new_window(uri_of(args), gesture_of(user_initiated(args)), now_ms());
  carry_out_step(state, step);
  if (step.answer == pages::PopupStep::Answer::CreateHiddenView) {
    if (open_hidden_popup(state, weak, step.popup, args)) {
      arm_clock(state, weak);
      return S_OK;
    }
    state.popups.gone(step.popup);
  }
  return args->put_Handled(TRUE);
}

bool ask_launch(WebViewState& state, const std::string& address, bool user) {
  if (!state.popups.launch(address, gesture_of(user), now_ms())) return false;
  open_in_default_handler(address);
  return true;
}

}  // namespace quelmar::toolkit
