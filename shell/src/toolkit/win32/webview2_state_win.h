#pragma once
// The WebView2 view's state, shared by the files that make it
// (webview2_win.cpp) and carry out the page rules on it
// (webview2_pages_win.cpp, webview2_input_win.cpp,
// downloads_win.cpp, webview2_processes_win.cpp,
// webview2_script_dialogs_win.cpp, popups_win.cpp). Event-loop thread only.
#include <objbase.h>
#include <wrl/client.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "WebView2.h"
#include "common/result.h"
#include "config/config.h"
#include "pages/download_life.h"
#include "pages/page_life.h"
#include "pages/shell_keys.h"
#include "pages/popup_life.h"
#include "toolkit/win32/web_view_win.h"

namespace quelmar::toolkit {

// WebView2Loader.dll's CreateCoreWebView2EnvironmentWithOptions.
using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// A download the runtime runs for the shell (downloads_win.cpp).
struct RunningDownload {
  Microsoft::WRL::ComPtr<ICoreWebView2DownloadOperation> operation;
  std::wstring folder;
  std::wstring part;  // the file the runtime writes to, ours; empty until given
};

// A page's alert, confirm, prompt or leave-page question, waiting to be
// shown once the runtime's handler has returned.
struct ScriptDialog {
  Microsoft::WRL::ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> args;
  Microsoft::WRL::ComPtr<ICoreWebView2Deferral> deferral;
};

struct HiddenPopup;  // popups_win.cpp
struct PagePermissions;  // webview2_permissions_win.cpp
struct PageNotifications;  // webview2_notifications_win.cpp

struct WebViewState {
  HWND parent = nullptr;
  const Config* config = nullptr;
  Colour background;
  WebViewHooks hooks;
  bool failed = false;
  // A late failure, told once the runtime's handler has returned.
  const wchar_t* failure_message = nullptr;
  std::string failure_text;
  bool failure_told = false;
  CreateEnvironmentFunction create_environment = nullptr;
  std::wstring data_folder;  // empty: the runtime's default
  int controller_retries = 0;
  Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment;
  Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller;
  Microsoft::WRL::ComPtr<ICoreWebView2> view;
  bool visible = true;  // the controller's IsVisible, FALSE while the window is minimised
  std::string pending_url;  // asked for before the view was ready for it
  // The key reporter is in every document from now on (its addition has
  // completed): pages may be shown.
  bool reporter_added = false;
  bool loading = true;      // the first page counts from creation on
  // The navigation that loads the page being loaded, from its
  // NavigationStarting on: scripts wait for its own successful completion.
  std::optional<UINT64> awaited_navigation;
  std::deque<std::string> pending_scripts;
  // The shell's own navigations so far: a script the runtime lost is run
  // again only while the page it was meant for is still the one asked for.
  unsigned navigations_asked = 0;
  // Run on the page shown now, to be run again should it be reloaded.
  std::deque<std::string> shown_scripts;
  // What becomes of the page when its renderer ends or hangs, and the
  // window's reloads.
  pages::PageLife life;
  // The page the shell last asked for.
  std::string shell_page;
  // The loader's colour stays under pages until one after it has been shown.
  bool background_is_white = false;
  // This session's zoom, kept across pages.
  double zoom = 1.0;
  // The shell's keys pressed in the page, waiting for the page's word that
  // it left them alone.
  pages::PressedKeys pressed_keys;
  // Every download's life (its names among them), and those the runtime
  // still runs, ended when the view goes so that no partial file stays.
  pages::DownloadLife download_life;
  pages::DownloadId last_download_id = 0;
  std::map<pages::DownloadId, RunningDownload> downloads;
  UINT_PTR download_clock = 0;  // a thread timer for the life's next deadline
  // Whether a frame of another origin than the engine's has been in the page
  // shown: the runtime does not say which frame starts a download, so none
  // is the engine's from then on.
  bool foreign_frame = false;
  // New windows, pop-ups and launches of the page; one thread timer for
  // the pop-ups' deadlines and closes.
  pages::PopupLife popups;
  UINT_PTR popup_clock = 0;
  // Where the shell goes once the hung renderer it ended has gone.
  std::optional<std::string> after_renderer_ended;
  // The window asked the page whether it may be left: the navigation to
  // kLeaveAddress that asks has not started yet.
  bool asked_to_leave = false;
  // The main frame's navigation that has started and whose document has not
  // come yet: the page shown already agreed to be left.
  std::optional<UINT64> uncommitted_navigation;
  // The shell's page waits for the window's close to be answered.
  bool navigation_waiting = false;
  std::deque<ScriptDialog> script_dialogs;
  bool script_dialog_shown = false;
  // Pop-ups the page opened blank, kept hidden until sent somewhere.
  std::vector<std::shared_ptr<HiddenPopup>> hidden_popups;
  // The pages' permissions and notifications, made when first asked for.
  std::shared_ptr<PagePermissions> permissions;
  std::shared_ptr<PageNotifications> notifications;
};
using WeakWebViewState = std::weak_ptr<WebViewState>;

// Where the view is sent to ask the page whether it may be left; the
// navigation never starts (NavigationStarting cancels it).
inline constexpr std::string_view kLeaveAddress = "https://quelmar.localhost/leaving";

// Starts the first page once the view is ready for it (the key reporter
// added); nothing before, or when it has started.
void show_first_page(WebViewState& state);

// Cancels the downloads under way; the view is about to go.
void abandon_downloads(WebViewState& state);

// The address the view shows now; empty when it cannot say.
std::string current_source(WebViewState& state);
// What a page or a person may do, wired to the view's events; a failure
// leaves the view unfit to show pages.
Result<void> add_page_rules(WebViewState& state, const WeakWebViewState& weak);
Result<void> add_input_rules(WebViewState& state, const WeakWebViewState& weak);
Result<void> add_download_rules(WebViewState& state, const WeakWebViewState& weak);
Result<void> add_script_dialog_rules(WebViewState& state, const WeakWebViewState& weak);
// The rules every view the shell makes has: permissions, authentication,
// certificates, and external schemes (launched as the page rules say when
// `launches`, else never).
Result<void> add_view_guards(ICoreWebView2& view, const WeakWebViewState& weak, bool launches);
// Permission requests of `view` answered by the permission life; only
// `main_view`, the window's own, may show the engine's pages.
Result<void> add_permission_rules(ICoreWebView2& view, const WeakWebViewState& weak, bool main_view);
// The engine's notifications in `view` shown by the shell, with the
// attention they ask; none from a view other than `main_view`.
Result<void> add_notification_rules(ICoreWebView2& view, const WeakWebViewState& weak, bool main_view);
// The app's own dialogs for the page's alert, confirm and prompt in `view`.
Result<void> add_script_dialog_rules(ICoreWebView2& view, const WeakWebViewState& weak);
// A new window the page asks for (a link with a target, window.open),
// answered as the window's pop-up life says: a hidden view for a pop-up
// the page may send somewhere (the request deferred until it is made), a
// launch, or nothing.
HRESULT ask_new_window(WebViewState& state, const WeakWebViewState& weak,
                       ICoreWebView2NewWindowRequestedEventArgs* args);
// An address the page follows to another program: launched when the
// window's gate lets it go; false when it did not.
bool ask_launch(WebViewState& state, const std::string& address, bool user);
// Launches and refusal notes of a pop-up life's step.
void carry_out_step(WebViewState& state, const pages::PopupStep& step);
// Tells the user that something the page asked for was refused.
void tell_refusal(WebViewState& state, const std::string& text);
// Whether a download is saved, and where, when `page_address` started it.
HRESULT answer_download(WebViewState& state, const WeakWebViewState& weak, ICoreWebView2DownloadStartingEventArgs* args,
                        const std::string& page_address);
// Shows the waiting script dialogs, one at a time (the window procedure's
// part, on kWebViewScriptDialogMessage).
void show_script_dialogs(WebViewState& state);
// The object's `Interface` (a later version of a WebView2 interface), or
// nothing when the runtime is too old to have it.
template <class Interface>
Microsoft::WRL::ComPtr<Interface> query_interface(IUnknown* object, const IID& iid) {
  Microsoft::WRL::ComPtr<Interface> result;
  if (object) object->QueryInterface(iid, reinterpret_cast<void**>(result.GetAddressOf()));
  return result;
}

// Ends the environment's renderer processes (the hung one among them);
// false when none could be ended.
bool end_renderers(WebViewState& state);

// HRESULT as the message boxes and results show it.
std::string hresult_text(HRESULT result);
Result<void> checked(HRESULT result, const char* what);

}  // namespace quelmar::toolkit
