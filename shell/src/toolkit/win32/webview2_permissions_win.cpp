// The pages' permission requests in the WebView2 view, answered as the
// permission life says (pages/permission_life.h): the engine's notifications
// granted, its microphone and camera the app's own question, everything
// else and everyone else refused, never the runtime's prompt.
//
// - The runtime names only the requesting content's origin, not its frame:
//   a frame of the engine's own origin is the engine's. A pop-up's view is
//   another page whatever it shows.
// - The runtime would keep every answer in the profile, for later runs too.
//   Only the engine's notifications are kept there (so that its pages read
//   Notification.permission "granted" from then on); the question's answers
//   hold until exit, in the life, and every other answer is this request's.
// - The engine's origin is settled in the profile when the view first goes
//   there: notifications granted (its pages read Notification.permission
//   "granted" before they ask), and whatever else an earlier run kept there
//   for the microphone, the camera and sound erased, so that the runtime
//   asks again and the life answers.
// - The question runs once the runtime's handler has returned (a dialog's
//   message loop must not run inside it), from a thread timer; its request
//   waits on its deferral.
#include <map>
#include <utility>

#include "common/utf16_win.h"
#include "pages/page_rules.h"
#include "pages/permission_life.h"
#include "toolkit/win32/com_handler_win.h"
#include "toolkit/win32/dialog_template_win.h"
#include "toolkit/win32/webview2_events_win.h"
#include "toolkit/win32/webview2_state_win.h"

namespace quelmar::toolkit {

using Microsoft::WRL::ComPtr;

// A request waiting for the user's answer to the question.
struct WaitingPermission {
  ComPtr<ICoreWebView2PermissionRequestedEventArgs> args;
  ComPtr<ICoreWebView2Deferral> deferral;  // none while the handler runs
};

struct PagePermissions {
  pages::PermissionLife life;
  pages::PermissionRequestId last_id = 0;
  std::map<pages::PermissionRequestId, WaitingPermission> waiting;
  std::string settled_origin;  // the engine's, once settled in the profile
};

namespace {

pages::PermissionKind kind_of(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
      return pages::PermissionKind::Notifications;
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      return pages::PermissionKind::Microphone;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      return pages::PermissionKind::Camera;
    case COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY:
      return pages::PermissionKind::Autoplay;
    default:
      return pages::PermissionKind::Other;
  }
}

PagePermissions& permissions_of(WebViewState& state) {
  if (!state.permissions) state.permissions = std::make_shared<PagePermissions>();
  return *state.permissions;
}

// "Allow" (true) or "Don't allow", the default and focused button: Return,
// Escape and closing the question refuse.
bool ask(HWND parent, const pages::MediaQuestion& question) {
  const std::wstring text = to_utf16(question.text), allow = to_utf16(question.allow),
                     refuse = to_utf16(question.refuse);
  DialogTemplate layout(220, 58, 3);
  layout.item(SS_LEFT | SS_NOPREFIX, 7, 7, 206, 24, kTextId, 0x0082, text.c_str());
  layout.item(BS_PUSHBUTTON | WS_TABSTOP, 92, 37, 53, 14, IDOK, 0x0080, allow.c_str());
  layout.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 149, 37, 64, 14, IDCANCEL, 0x0080, refuse.c_str());
  return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), layout.get(), parent, cancel_by_default, 0) == IDOK;
}

std::map<UINT_PTR, std::pair<WeakWebViewState, pages::PermissionKind>>& questions() {
  static std::map<UINT_PTR, std::pair<WeakWebViewState, pages::PermissionKind>> timers;
  return timers;
}

void carry_out(WebViewState& state, const WeakWebViewState& weak, const pages::PermissionActions& actions);

void CALLBACK ask_now(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto found = questions().find(timer);
  if (found == questions().end()) return;
  const auto [weak, kind] = found->second;
  questions().erase(found);
  // Held: the window, and the view with it, may go while the question is up.
  const auto state = weak.lock();
  if (!state) return;
  const bool allow = ask(state->parent, pages::media_question(kind));
  carry_out(*state, weak, permissions_of(*state).life.answered(allow));
}

void carry_out(WebViewState& state, const WeakWebViewState& weak, const pages::PermissionActions& actions) {
  PagePermissions& permissions = permissions_of(state);
  for (const pages::PermissionAction& action : actions) {
    if (action.kind == pages::PermissionAction::Kind::Ask) {
      // Fails only without a message queue, which the window has.
      if (const UINT_PTR timer = SetTimer(nullptr, 0, 0, ask_now)) questions()[timer] = {weak, action.question};
      continue;
    }
    auto found = permissions.waiting.find(action.request);
    if (found == permissions.waiting.end()) continue;
    const WaitingPermission request = std::move(found->second);
    permissions.waiting.erase(found);
    const bool allow = action.kind == pages::PermissionAction::Kind::Grant;
    request.args->put_State(allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
    if (request.deferral) request.deferral->Complete();
  }
}

HRESULT on_permission(WebViewState& state, const WeakWebViewState& weak, ICoreWebView2PermissionRequestedEventArgs* args,
                      bool main_view) {
  COREWEBVIEW2_PERMISSION_KIND raw = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  const pages::PermissionKind kind =
      SUCCEEDED(args->get_PermissionKind(&raw)) ? kind_of(raw) : pages::PermissionKind::Other;
  const std::string trusted = state.hooks.trusted_origin ? state.hooks.trusted_origin() : std::string();
  const pages::Asker asker = pages::asker_of(uri_of(args), main_view, trusted);
  if (auto saving = query_interface<ICoreWebView2PermissionRequestedEventArgs3>(
          args, IID_ICoreWebView2PermissionRequestedEventArgs3)) {
    const bool kept = kind == pages::PermissionKind::Notifications && asker == pages::Asker::Engine;
    saving->put_SavesInProfile(kept ? TRUE : FALSE);
  }
  PagePermissions& permissions = permissions_of(state);
  const pages::PermissionRequestId id = ++permissions.last_id;
  permissions.waiting[id] = {args, nullptr};
  carry_out(state, weak, permissions.life.requested(id, kind, asker));
  auto still = permissions.waiting.find(id);
  if (still == permissions.waiting.end()) return S_OK;  // answered
  // The page waits for the user's answer.
  if (FAILED(args->GetDeferral(&still->second.deferral)) || !still->second.deferral) {
    permissions.waiting.erase(still);
    return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
  }
  return S_OK;
}

using PermissionStateSet = ComHandler<ICoreWebView2SetPermissionStateCompletedHandler,
                                      IID_ICoreWebView2SetPermissionStateCompletedHandler, HRESULT>;

// A runtime without the profile's permissions keeps nothing to settle.
void settle_profile(ICoreWebView2& view, const std::string& origin) {
  auto with_profile = query_interface<ICoreWebView2_13>(&view, IID_ICoreWebView2_13);
  ComPtr<ICoreWebView2Profile> profile;
  if (!with_profile || FAILED(with_profile->get_Profile(&profile)) || !profile) return;
  auto permissions = query_interface<ICoreWebView2Profile4>(profile.Get(), IID_ICoreWebView2Profile4);
  if (!permissions) return;
  const std::wstring address = to_utf16(origin);
  auto settled = make_com_handler<PermissionStateSet>([](HRESULT) { return S_OK; });
  for (auto [kind, state] : {std::pair{COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, COREWEBVIEW2_PERMISSION_STATE_ALLOW},
                             std::pair{COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
                             std::pair{COREWEBVIEW2_PERMISSION_KIND_CAMERA, COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
                             std::pair{COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY, COREWEBVIEW2_PERMISSION_STATE_DEFAULT}}) {
    permissions->SetPermissionState(kind, address.c_str(), state, settled.Get());
  }
}

HRESULT on_navigation_starting(WebViewState& state, ICoreWebView2& view, ICoreWebView2NavigationStartingEventArgs* args) {
  const std::string trusted = state.hooks.trusted_origin ? state.hooks.trusted_origin() : std::string();
  const auto origin = pages::origin_of(uri_of(args));
  PagePermissions& permissions = permissions_of(state);
  if (origin && origin == pages::origin_of(trusted) && permissions.settled_origin != *origin) {
    permissions.settled_origin = *origin;
    settle_profile(view, *origin);
  }
  return S_OK;
}

}  // namespace

Result<void> add_permission_rules(ICoreWebView2& view, const WeakWebViewState& weak, bool main_view) {
  if (main_view) {
    auto starting = make_com_handler<NavigationStarting>(
        [weak](ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) {
          auto state = weak.lock();
          return state && sender ? on_navigation_starting(*state, *sender, args) : S_OK;
        });
    EventRegistrationToken token{};
    if (auto done = checked(view.add_NavigationStarting(starting.Get(), &token), "add_NavigationStarting"); !done) {
      return done;
    }
  }
  auto permission = make_com_handler<PermissionRequested>(
      [weak, main_view](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        auto state = weak.lock();
        return state ? on_permission(*state, weak, args, main_view)
                     : args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      });
  EventRegistrationToken token{};
  return checked(view.add_PermissionRequested(permission.Get(), &token), "add_PermissionRequested");
}

}  // namespace quelmar::toolkit
