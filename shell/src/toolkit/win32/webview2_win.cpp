// The web view as Microsoft Edge WebView2.
//
// - The loader DLL is taken from beside the executable with LoadLibraryExW
//   and GetProcAddress (mingw cannot link the SDK's static loader library).
// - The environment and the controller arrive later, through the message
//   loop; until then navigations and scripts wait in the state.
// - Scripts wait until the page being loaded has finished, so a failure text
//   meant for the loader page is not lost to a half-built document: for the
//   successful completion of the navigation that loads it, known by its id.
//   A script the runtime lost (its document replaced first) waits for the
//   next page loaded. Waiting scripts are dropped only when the shell
//   navigates elsewhere.
// - The shell's own pages are answered from the asset table for requests to
//   kBuiltinOrigin. Pages get no host objects and no dev tools; the
//   web-message channel carries only the key reports that
//   webview2_input_win.cpp answers. What else they may do is decided in
//   webview2_pages_win.cpp, webview2_input_win.cpp, downloads_win.cpp,
//   webview2_script_dialogs_win.cpp and popups_win.cpp.
// - Every failure to make the view is told to the user in a message box (a
//   graphical program's standard error is seen by nobody); the program then
//   stops, through on_failed when the failure comes late. A late failure
//   arrives inside a runtime handler, where a message box's loop must not
//   run (the runtime does not support re-entering it): the window is sent a
//   message and its procedure tells the user.
// - A controller that could not be made is asked for again from a new
//   environment (a runtime update may have removed the old one's version),
//   a few times, unless the runtime says the options conflict with a
//   running instance (ERROR_INVALID_STATE), which a retry does not change.
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "common/utf16_win.h"
#include "config/asset_lookup.h"
#include "toolkit/win32/com_handler_win.h"
#include "toolkit/win32/notes_win.h"
#include "toolkit/win32/platform_win.h"
#include "toolkit/win32/webview2_events_win.h"
#include "toolkit/win32/webview2_state_win.h"

namespace quelmar::toolkit {

using Microsoft::WRL::ComPtr;

namespace {


constexpr wchar_t kRuntimeMissing[] =
    L"Quelmar needs the Microsoft Edge WebView2 Runtime, which could not be started on this computer.\n\n"
    L"Get it from https://developer.microsoft.com/microsoft-edge/webview2/ and start Quelmar again.";
constexpr wchar_t kViewFailed[] =
    L"Quelmar could not show its window: the Microsoft Edge WebView2 Runtime failed.\n\n"
    L"Start Quelmar again. If this keeps happening, reinstall the WebView2 Runtime from "
    L"https://developer.microsoft.com/microsoft-edge/webview2/.";
constexpr wchar_t kLoaderMissing[] =
    L"Quelmar is incomplete: WebView2Loader.dll is missing beside quelmar.exe.\n\nInstall Quelmar again.";

// The message box every failure to make the view ends in; the details line
// is what a support request needs.
void tell_user(HWND parent, const wchar_t* message, const std::string& details) {
  const std::wstring text = std::wstring(message) + L"\n\n(" + to_utf16(details) + L")";
  MessageBoxW(parent, text.c_str(), L"Quelmar", MB_OK | MB_ICONERROR);
}

// The asynchronous handlers reach the state weakly, so a view destroyed
// before its parts arrive is simply not finished.
using State = WebViewState;

// Attempts after the first to make the controller.
constexpr int kControllerRetries = 3;

// A late failure: told from the window procedure (web_view_tell_failure),
// then the program stops through on_failed.
void fail_late(State& state, const wchar_t* message, const std::string& text) {
  if (state.failed) return;
  state.failed = true;
  state.failure_message = message;
  state.failure_text = text;
  PostMessageW(state.parent, kWebViewFailedMessage, 0, 0);  // fails only with the window gone: nothing to tell then
}

// The shell's scripts all have a value (the failure text's is the text), so
// a null result says the script did not run to its end: the runtime lost it
// with the document it was meant for, or that document had no place for it
// yet. It then waits for the next page loaded, unless the shell has asked
// for another page since.
void run_script(State& state, const std::weak_ptr<State>& weak, const std::string& script) {
  auto completed = make_com_handler<ScriptCompleted>(
      [weak, script, asked = state.navigations_asked](HRESULT error, LPCWSTR result) {
        const bool ran = SUCCEEDED(error) && result && std::wstring_view(result) != L"null";
        auto state = weak.lock();
        if (state && SUCCEEDED(error)) state->life.responsive();  // it answered
        if (ran || !state) return S_OK;
        // Not shown after all: it no longer counts among the page's texts.
        auto& shown = state->shown_scripts;
        if (auto it = std::find(shown.begin(), shown.end(), script); it != shown.end()) shown.erase(it);
        if (state->navigations_asked == asked) state->pending_scripts.push_back(script);
        return S_OK;
      });
  state.shown_scripts.push_back(script);
  state.view->ExecuteScript(to_utf16(script).c_str(), completed.Get());
}

void start_navigation(State& state, const std::string& url) {
  state.loading = true;
  // No completion counts until this navigation's own NavigationStarting
  // names it: one of an earlier navigation may still come.
  state.awaited_navigation.reset();
  state.shown_scripts.clear();
  state.view->Navigate(to_utf16(url).c_str());  // a failed navigation shows the runtime's error page
}

void carry_out(State& state, const pages::PageActions& actions);

// A probe of a page the runtime called hung (it never says when one comes
// back): the script's answer or kProbeBound, whichever comes first, goes to
// the page's life, which hears only the first. Thread timers, as the
// pop-ups' clock: the view may go before either comes.
constexpr wchar_t kProbeScript[] = L"\"probe\"";

struct ProbeTimer {
  WeakWebViewState state;
  unsigned probe;
};

std::map<UINT_PTR, ProbeTimer>& probe_timers() {
  static std::map<UINT_PTR, ProbeTimer> timers;
  return timers;
}

void CALLBACK on_probe_bound(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto found = probe_timers().find(id);
  if (found == probe_timers().end()) return;
  const ProbeTimer timer = found->second;
  probe_timers().erase(found);
  auto state = timer.state.lock();
  if (state && state->view) carry_out(*state, state->life.probe_unanswered(timer.probe));
}

void start_probe(State& state, const std::weak_ptr<State>& weak) {
  // Scripts for the shell's page wait for it, and no completion of the
  // page's own load counts for it.
  state.loading = true;
  state.awaited_navigation.reset();
  const unsigned probe = state.life.probe();
  auto answered = make_com_handler<ScriptCompleted>([weak, probe](HRESULT error, LPCWSTR result) {
    // A script the runtime dropped with its document, or with its renderer,
    // is no answer.
    auto state = weak.lock();
    if (state && state->view && SUCCEEDED(error) && result && std::wstring_view(result) == kProbeScript) {
      carry_out(*state, state->life.probe_answered(probe));
    }
    return S_OK;
  });
  const auto bound = static_cast<UINT>(pages::PageLife::kProbeBound.count());
  if (const UINT_PTR timer = SetTimer(nullptr, 0, bound, on_probe_bound)) {
    probe_timers()[timer] = ProbeTimer{weak, probe};
  }
  if (FAILED(state.view->ExecuteScript(kProbeScript, answered.Get()))) {
    carry_out(state, state.life.probe_unanswered(probe));
  }
}

// Carries out what the page's life asks for.
void carry_out(State& state, const pages::PageActions& actions) {
  using Load = pages::PageActions::Load;
  switch (actions.load) {
    case Load::Stay:
    case Load::Probe:  // started where the shell navigates (start_probe)
      break;
    case Load::Reload: {
      const std::string source = current_source(state);
      if (source.starts_with(kBuiltinOrigin)) {
        auto shown = std::exchange(state.shown_scripts, {});
        state.pending_scripts.insert(state.pending_scripts.begin(), shown.begin(), shown.end());
        start_navigation(state, source);
      } else {
        state.view->Reload();  // a failed reload leaves the runtime's error page
      }
      break;
    }
    case Load::EndThenShell:
      // A hung renderer would hold the navigation too: it is ended first, and
      // the page loaded once the runtime reports it gone.
      if (end_renderers(state)) {
        state.loading = true;
        state.awaited_navigation.reset();
        state.after_renderer_ended = state.shell_page;
        break;
      }
      [[fallthrough]];
    case Load::Shell:
      state.after_renderer_ended.reset();
      start_navigation(state, state.shell_page);
      break;
  }
  if (actions.loader_background) {
    // Under the page until the next one after it has been shown
    // (webview2_pages_win.cpp turns it white again).
    auto with_colour = query_interface<ICoreWebView2Controller2>(state.controller.Get(), IID_ICoreWebView2Controller2);
    const COREWEBVIEW2_COLOR colour{255, state.background.red, state.background.green, state.background.blue};
    if (with_colour && SUCCEEDED(with_colour->put_DefaultBackgroundColor(colour))) state.background_is_white = false;
  }
  if (actions.note && state.hooks.on_note) {
    state.hooks.on_note(
        Note{pages::page_note_text(*actions.note), *actions.note == pages::PageNote::Left, std::nullopt, {}});
  }
}

// The shell's page that waited for a close's answer (or none), as
// web_view_navigate loads it.
void load_waiting(State& state, const std::weak_ptr<State>& weak) {
  if (!std::exchange(state.navigation_waiting, false)) return;
  const pages::PageActions actions = state.life.shell_navigation();
  if (!state.view || !state.reporter_added) {
    state.pending_url = state.shell_page;
    return;
  }
  if (actions.load == pages::PageActions::Load::Probe) {
    start_probe(state, weak);
    return;
  }
  carry_out(state, actions);
}

// Answers a request for the shell's own origin from the asset table.
HRESULT answer_builtin_request(State& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw_uri = nullptr;
  if (HRESULT result = args->get_Request(&request); FAILED(result)) return result;
  if (HRESULT result = request->get_Uri(&raw_uri); FAILED(result)) return result;
  const std::string uri = to_utf8(raw_uri ? raw_uri : L"");
  CoTaskMemFree(raw_uri);
  const std::string_view origin(kBuiltinOrigin);
  if (!uri.starts_with(origin)) return S_OK;
  std::string_view path = std::string_view(uri).substr(origin.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));

  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT result = S_OK;
  if (const Asset* asset = lookup_asset(state.config->assets, path)) {
    ComPtr<IStream> content;
    content.Attach(SHCreateMemStream(asset->bytes.data(), static_cast<UINT>(asset->bytes.size())));
    if (!content) return E_OUTOFMEMORY;
    const std::wstring headers = L"Content-Type: " + to_utf16(asset->mime_type);
    result = state.environment->CreateWebResourceResponse(content.Get(), 200, L"OK", headers.c_str(), &response);
  } else {
    result = state.environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
  }
  if (FAILED(result)) return result;
  return args->put_Response(response.Get());
}

// The statuses of a server that could not be reached, as against a page the
// server refused or a navigation that was cancelled.
bool server_unreachable(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      return true;
    default:
      return false;
  }
}

void on_navigation_completed(State& state, const std::weak_ptr<State>& weak,
                             ICoreWebView2NavigationCompletedEventArgs* args) {
  if (UINT64 ended = 0; SUCCEEDED(args->get_NavigationId(&ended)) && ended == state.uncommitted_navigation) {
    state.uncommitted_navigation.reset();  // without a document: a download, a failure, a cancel
  }
  BOOL succeeded = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status{};
  if (SUCCEEDED(args->get_IsSuccess(&succeeded)) && !succeeded && SUCCEEDED(args->get_WebErrorStatus(&status)) &&
      server_unreachable(status) && state.hooks.on_unreachable) {
    // The failed address stays the view's source, under the error page.
    if (const std::string source = current_source(state); !source.empty()) state.hooks.on_unreachable(source);
  }
  // Only the awaited navigation's own success ends the wait. Another one
  // completing (replaced and completing late, cancelled by the page rules,
  // or one the shell's newer navigation has not yet replaced) says nothing
  // of the page being loaded; a failed one left the runtime's error page.
  UINT64 id = 0;
  BOOL success = FALSE;
  if (FAILED(args->get_IsSuccess(&success)) || !success) return;
  carry_out(state, state.life.loaded());  // a page brought back is told
  if (!state.awaited_navigation || FAILED(args->get_NavigationId(&id)) || id != *state.awaited_navigation) return;
  state.awaited_navigation.reset();
  state.loading = false;
  auto scripts = std::exchange(state.pending_scripts, {});
  for (const auto& script : scripts) run_script(state, weak, script);
  // What the window tells waited for the page, as its texts did.
  note_page_event(state.parent, pages::NoteEvent::PageExists);
}

// What the runtime says of each kind: without the browser process the view
// is closed and nothing may be asked of it. A main-frame renderer that ended
// was replaced by the runtime's error page; what then happens is the page's
// life's to say (pages/page_life.h): a reload on the loader's colour, a few
// times a minute at most, told by the window's note. The loader page is not
// reloaded (its rules refuse that) but loaded anew, with the failure text it
// showed. The runtime recovers the other processes itself. An unresponsive
// renderer may come back (a busy system), and reloading would throw away what
// the user typed: it is ended only to bring the shell's page.
void on_process_failed(State& state, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    state.view.Reset();
    state.controller.Reset();
    fail_late(state, kViewFailed, "the WebView2 browser process ended");
  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE && state.view) {
    carry_out(state, state.life.unresponsive(pages::PageLife::Clock::now()));
  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED && state.view) {
    // Ended by the shell itself, on its way to a page of its choice.
    if (auto url = std::exchange(state.after_renderer_ended, std::nullopt)) {
      start_navigation(state, *url);
      return;
    }
    carry_out(state, state.life.process_ended(pages::PageLife::Clock::now()));
  }
}

// Settings and handlers; any failure leaves the view unfit to show pages.
Result<void> set_up_view(State& state, const std::weak_ptr<State>& weak) {
  ICoreWebView2& view = *state.view.Get();
  ComPtr<ICoreWebView2Settings> settings;
  if (auto done = checked(view.get_Settings(&settings), "get_Settings"); !done) return done;
  if (!settings) return fail("get_Settings gave no settings");
  // The default context menu stays (Copy and Paste in the chat box); without
  // dev tools it has no "Inspect". Web messages stay on for one word only:
  // the page's report of a shell key it left alone (webview2_input_win.cpp).
  for (auto [result, what] : {std::pair{settings->put_AreDevToolsEnabled(FALSE), "put_AreDevToolsEnabled"},
                              std::pair{settings->put_AreHostObjectsAllowed(FALSE), "put_AreHostObjectsAllowed"},
                              std::pair{settings->put_IsWebMessageEnabled(TRUE), "put_IsWebMessageEnabled"}}) {
    if (auto done = checked(result, what); !done) return done;
  }

  EventRegistrationToken token{};
  auto completed =
      make_com_handler<NavigationCompleted>([weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        if (auto state = weak.lock()) on_navigation_completed(*state, weak, args);
        return S_OK;
      });
  if (auto done = checked(view.add_NavigationCompleted(completed.Get(), &token), "add_NavigationCompleted"); !done) {
    return done;
  }
  const std::wstring filter = to_utf16(std::string(kBuiltinOrigin) + "*");
  if (auto done = checked(view.AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                          "AddWebResourceRequestedFilter");
      !done) {
    return done;
  }
  auto requested =
      make_com_handler<ResourceRequested>([weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        auto state = weak.lock();
        return state ? answer_builtin_request(*state, args) : S_OK;
      });
  if (auto done = checked(view.add_WebResourceRequested(requested.Get(), &token), "add_WebResourceRequested");
      !done) {
    return done;
  }
  for (auto add : {add_page_rules, add_input_rules, add_download_rules, add_script_dialog_rules}) {
    if (auto done = add(state, weak); !done) return done;
  }
  // Tab out of the page's last element (Shift+Tab out of its first) reaches
  // the note shown over it; otherwise the runtime's own choice stands.
  auto move_focus = make_com_handler<MoveFocusRequested>(
      [weak](ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventArgs* args) {
        COREWEBVIEW2_MOVE_FOCUS_REASON reason{};
        auto state = weak.lock();
        if (!state || FAILED(args->get_Reason(&reason)) || reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC) {
          return S_OK;
        }
        if (note_tabbed_into(state->parent, reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS)) args->put_Handled(TRUE);
        return S_OK;
      });
  if (auto done = checked(state.controller->add_MoveFocusRequested(move_focus.Get(), &token), "add_MoveFocusRequested");
      !done) {
    return done;
  }
  auto process_failed =
      make_com_handler<ProcessFailed>([weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        auto state = weak.lock();
        if (state && SUCCEEDED(args->get_ProcessFailedKind(&kind))) on_process_failed(*state, kind);
        return S_OK;
      });
  return checked(view.add_ProcessFailed(process_failed.Get(), &token), "add_ProcessFailed");
}

// The view fills the window; it does not render while the window is
// minimised. A wrong size is corrected by the next WM_SIZE; nothing to stop for.
void fit(State& state) {
  RECT client{};
  if (!state.controller) return;
  if (IsIconic(state.parent)) {
    if (SUCCEEDED(state.controller->put_IsVisible(FALSE))) state.visible = false;
  } else if (GetClientRect(state.parent, &client)) {
    state.controller->put_Bounds(client);
  }
}

HRESULT start_environment(State& state, const std::weak_ptr<State>& weak);

void controller_failed(State& state, const std::weak_ptr<State>& weak, HRESULT result) {
  if (result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && state.controller_retries < kControllerRetries) {
    ++state.controller_retries;
    state.environment.Reset();
    const HRESULT made = start_environment(state, weak);
    if (SUCCEEDED(made)) return;
    result = made;
  }
  fail_late(state, kViewFailed, "the web view could not be created: HRESULT " + hresult_text(result));
}

HRESULT on_controller(const std::weak_ptr<State>& weak, HRESULT result, ICoreWebView2Controller* controller) {
  auto state = weak.lock();
  if (!state || state->failed) return S_OK;
  if (FAILED(result) || !controller) {
    controller_failed(*state, weak, FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  state->controller = controller;
  // The loader page's colour from the first frame, not the runtime's white
  // (the pages' rules turn it white later). Runtimes without the interface
  // are old enough to paint white; they work.
  ComPtr<ICoreWebView2Controller2> with_colour;
  if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller2,
                                           reinterpret_cast<void**>(with_colour.GetAddressOf())))) {
    const COREWEBVIEW2_COLOR colour{255, state->background.red, state->background.green, state->background.blue};
    with_colour->put_DefaultBackgroundColor(colour);
  }
  if (auto done = checked(controller->get_CoreWebView2(&state->view), "get_CoreWebView2"); !done || !state->view) {
    fail_late(*state, kViewFailed, done ? "get_CoreWebView2 gave no view" : done.error().text);
    return S_OK;
  }
  if (auto done = set_up_view(*state, weak); !done) {
    fail_late(*state, kViewFailed, done.error().text);
    return S_OK;
  }
  fit(*state);
  // The window was activated before its view existed: the focus goes in now.
  if (GetActiveWindow() == state->parent) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  show_first_page(*state);
  return S_OK;
}

HRESULT on_environment(const std::weak_ptr<State>& weak, HRESULT result, ICoreWebView2Environment* environment) {
  auto state = weak.lock();
  if (!state || state->failed) return S_OK;
  if (FAILED(result) || !environment) {
    fail_late(*state, kRuntimeMissing, "the WebView2 runtime could not be started: HRESULT " + hresult_text(result));
    return S_OK;
  }
  state->environment = environment;
  auto created = make_com_handler<ControllerCreated>([weak](HRESULT result, ICoreWebView2Controller* controller) {
    return on_controller(weak, result, controller);
  });
  if (HRESULT made = environment->CreateCoreWebView2Controller(state->parent, created.Get()); FAILED(made)) {
    controller_failed(*state, weak, made);
  }
  return S_OK;
}

HRESULT start_environment(State& state, const std::weak_ptr<State>& weak) {
  auto created = make_com_handler<EnvironmentCreated>([weak](HRESULT result, ICoreWebView2Environment* environment) {
    return on_environment(weak, result, environment);
  });
  const wchar_t* folder = state.data_folder.empty() ? nullptr : state.data_folder.c_str();
  return state.create_environment(nullptr, folder, nullptr, created.Get());
}

// The browser's own data (profile, caches) lives in the user's local
// application data, which is writable wherever the program is installed.
std::wstring user_data_folder(const Config& config) {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
    folder = std::wstring(local) + L"\\" + to_utf16(config.identity.identifier) + L"\\WebView2";
  }
  CoTaskMemFree(local);
  return folder;
}

CreateEnvironmentFunction load_create_environment() {
  HMODULE loader = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (!loader) return nullptr;
  // The export's documented signature; GetProcAddress knows only FARPROC.
  return reinterpret_cast<CreateEnvironmentFunction>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
}

}  // namespace

std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

Result<void> checked(HRESULT result, const char* what) {
  if (SUCCEEDED(result)) return {};
  return fail(std::string(what) + " failed: HRESULT " + hresult_text(result));
}

void show_first_page(WebViewState& state) {
  if (!state.view || !state.reporter_added || state.pending_url.empty()) return;
  start_navigation(state, std::exchange(state.pending_url, {}));
}

std::string current_source(WebViewState& state) {
  LPWSTR source = nullptr;
  std::string text;
  if (state.view && SUCCEEDED(state.view->get_Source(&source)) && source) text = to_utf8(source);
  CoTaskMemFree(source);
  return text;
}

struct WebView {
  std::shared_ptr<State> state;
};

void web_view_tell_failure(WebView& view) {
  State& state = *view.state;
  if (!state.failed || state.failure_told) return;
  state.failure_told = true;
  tell_user(state.parent, state.failure_message, state.failure_text);
  if (state.hooks.on_failed) state.hooks.on_failed(state.failure_text);
}

void web_view_show_dialogs(WebView& view) {
  // Held: the window, and the view with it, may go while a dialog is open.
  const auto state = view.state;
  show_script_dialogs(*state);
}

void destroy_web_view(WebView* view) {
  if (view) abandon_downloads(*view->state);
  if (view && view->state->controller) view->state->controller->Close();
  delete view;
}

Result<WebViewPtr> create_web_view(HWND parent, const Config& config, const std::string& first_url,
                                   Colour background, WebViewHooks hooks) {
  // WebView2 needs a single-threaded apartment on this thread; S_FALSE when
  // it already has one.
  if (HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(result)) {
    const std::string text = "COM could not be initialised: HRESULT " + hresult_text(result);
    tell_user(parent, kViewFailed, text);
    return fail(text);
  }
  WebViewPtr view(new WebView{std::make_shared<State>()});
  State& state = *view->state;
  state.parent = parent;
  state.config = &config;
  state.background = background;
  state.hooks = std::move(hooks);
  state.pending_url = first_url;
  state.shell_page = first_url;
  note_page_event(parent, pages::NoteEvent::PageOnItsWay);  // the first page, from creation on

  state.create_environment = load_create_environment();
  if (!state.create_environment) {
    const std::string text = "WebView2Loader.dll could not be loaded";
    tell_user(parent, kLoaderMissing, text);
    return fail(text);
  }
  state.data_folder = user_data_folder(config);
  if (const HRESULT result = start_environment(state, view->state); FAILED(result)) {
    // 0x80070002 when no runtime is installed.
    const std::string text = "the WebView2 runtime could not be started: HRESULT " + hresult_text(result);
    tell_user(parent, kRuntimeMissing, text);
    return fail(text);
  }
  return view;
}

void web_view_ask_to_leave(WebView& view) {
  State& state = *view.state;
  // No page yet, one of the shell's own (they never ask), one that agreed to
  // be left as the load now on its way started, or none that can be asked:
  // nothing to lose.
  if (!state.view || current_source(state).starts_with(kBuiltinOrigin) || state.uncommitted_navigation ||
      FAILED(state.view->Navigate(to_utf16(std::string(kLeaveAddress)).c_str()))) {
    PostMessageW(state.parent, kWebViewLeaveMessage, 0, 0);
    return;
  }
  state.asked_to_leave = true;
}

void web_view_fit(WebView& view, const RECT& client_area) {
  if (view.state->controller) view.state->controller->put_Bounds(client_area);
}

void web_view_show(WebView& view, bool visible) {
  State& state = *view.state;
  if (!state.controller || state.visible == visible) return;
  if (SUCCEEDED(state.controller->put_IsVisible(visible ? TRUE : FALSE))) state.visible = visible;
}

void web_view_navigate(WebView& view, const std::string& url, bool now) {
  State& state = *view.state;
  note_page_event(state.parent, pages::NoteEvent::PageOnItsWay);
  state.pending_scripts.clear();
  ++state.navigations_asked;
  state.shown_scripts.clear();
  state.shell_page = url;
  state.navigation_waiting = true;
  if (!now) {
    // Not on the page shown: its scripts wait for this one.
    state.loading = true;
    state.awaited_navigation.reset();
    return;
  }
  load_waiting(state, view.state);
}

void web_view_load_waiting(WebView& view) {
  State& state = *view.state;
  if (!state.navigation_waiting) return;
  // The user's answer goes from the dialog to the page, and only from there
  // to the runtime, which would give it to a navigation asked for before it
  // came. A script's completion comes after it.
  const std::weak_ptr<State> weak = view.state;
  auto answered = make_com_handler<ScriptCompleted>([weak](HRESULT, LPCWSTR) {
    if (auto state = weak.lock()) load_waiting(*state, weak);
    return S_OK;
  });
  if (!state.view || FAILED(state.view->ExecuteScript(L"0", answered.Get()))) load_waiting(state, view.state);
}

void web_view_eval(WebView& view, const std::string& script) {
  State& state = *view.state;
  if (!state.view || state.loading) {
    state.pending_scripts.push_back(script);
    return;
  }
  run_script(state, view.state, script);
}

void web_view_window_moved(WebView& view) {
  if (view.state->controller) view.state->controller->NotifyParentWindowPositionChanged();
}

void web_view_focus(WebView& view) {
  if (view.state->controller) view.state->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

}  // namespace quelmar::toolkit
