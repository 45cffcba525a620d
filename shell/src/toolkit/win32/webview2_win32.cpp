// The web view as Microsoft Edge WebView2. Compiled only when the build is
// given the WebView2 SDK (QUELMAR_WEBVIEW2_SDK); the machines this project is
// built on cannot install it, so this file is written from the SDK's
// documented interfaces and has not been compiled here. Kept small on purpose.
//
// - The loader DLL is taken from beside the executable with LoadLibraryExW
//   and GetProcAddress (mingw cannot link the SDK's static loader library).
// - Completion and event handlers are small classes of our own (mingw's wrl
//   has no Callback template).
// - The shell's own pages are answered from the asset table for requests to
//   kBuiltinOrigin; pages get no host objects and no web-message channel.
// - Scripts wait until the page being loaded has finished, so a failure text
//   meant for the loader page is not lost to a half-built document.
// - A missing runtime is told to the user in a message box before the
//   program stops: a graphical program's standard error is seen by nobody.
#include "toolkit/win32/platform_win32.h"

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <utility>

#include "WebView2.h"
#include "common/utf16_win.h"
#include "config/asset_lookup.h"

namespace quelmar::toolkit {

using Microsoft::WRL::ComPtr;

namespace {

// IUnknown plus Invoke, calling a function object.
template <class Interface, const IID& kIid, class... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

 private:
  std::atomic<ULONG> references_{1};
  std::function<HRESULT(Args...)> body_;
};

// Made with one reference, which the caller's ComPtr takes over.
template <class H, class F>
ComPtr<H> make_handler(F body) {
  ComPtr<H> handler;
  handler.Attach(new H(std::move(body)));
  return handler;
}

using EnvironmentCreated =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCreated =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using NavigationCompleted =
    Handler<ICoreWebView2NavigationCompletedEventHandler, IID_ICoreWebView2NavigationCompletedEventHandler,
            ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using ResourceRequested =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;

using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

constexpr wchar_t kRuntimeMissing[] =
    L"Quelmar needs the Microsoft Edge WebView2 Runtime, which could not be started on this computer.\n\n"
    L"Get it from https://developer.microsoft.com/microsoft-edge/webview2/ and start Quelmar again.";

std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// The state the asynchronous handlers reach; they hold it weakly, so a view
// destroyed before its parts arrive is simply not finished.
struct State {
  HWND parent = nullptr;
  const Config* config = nullptr;
  WebViewFailed on_failed;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::string pending_url;  // asked for before the view existed
  bool loading = true;
  std::deque<std::string> pending_scripts;
};

void run_script(State& state, const std::string& script) {
  state.view->ExecuteScript(to_utf16(script).c_str(), nullptr);
}

void fit(State& state) {
  RECT client{};
  if (state.controller && GetClientRect(state.parent, &client)) state.controller->put_Bounds(client);
}

void navigate(State& state, const std::string& url) {
  state.pending_scripts.clear();  // they were meant for the page being replaced
  if (!state.view) {
    state.pending_url = url;
    return;
  }
  state.loading = true;
  state.view->Navigate(to_utf16(url).c_str());
}

// Answers a request for the shell's own origin from the asset table.
void answer_builtin_request(State& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw_uri = nullptr;
  if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&raw_uri))) return;
  const std::string uri = to_utf8(raw_uri ? raw_uri : L"");
  CoTaskMemFree(raw_uri);
  const std::string_view origin(kBuiltinOrigin);
  if (!uri.starts_with(origin)) return;
  std::string_view path = std::string_view(uri).substr(origin.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));

  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (const Asset* asset = lookup_asset(state.config->assets, path)) {
    ComPtr<IStream> content;
    content.Attach(SHCreateMemStream(asset->bytes.data(), static_cast<UINT>(asset->bytes.size())));
    const std::wstring headers = L"Content-Type: " + to_utf16(asset->mime_type);
    state.environment->CreateWebResourceResponse(content.Get(), 200, L"OK", headers.c_str(), &response);
  } else {
    state.environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
  }
  if (response) args->put_Response(response.Get());
}

HRESULT on_controller(const std::weak_ptr<State>& weak, HRESULT result, ICoreWebView2Controller* controller) {
  auto state = weak.lock();
  if (!state) return S_OK;
  if (FAILED(result) || !controller) {
    state->on_failed("the web view could not be created: HRESULT " + hresult_text(result));
    return S_OK;
  }
  state->controller = controller;
  state->controller->get_CoreWebView2(&state->view);
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(state->view->get_Settings(&settings))) {
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(FALSE);
  }
  EventRegistrationToken token{};
  state->view->add_NavigationCompleted(
      make_handler<NavigationCompleted>([weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
        if (auto state = weak.lock()) {
          state->loading = false;
          auto scripts = std::exchange(state->pending_scripts, {});
          for (const auto& script : scripts) run_script(*state, script);
        }
        return S_OK;
      }).Get(),
      &token);
  const std::wstring filter = to_utf16(std::string(kBuiltinOrigin) + "*");
  state->view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  state->view->add_WebResourceRequested(
      make_handler<ResourceRequested>([weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        if (auto state = weak.lock()) answer_builtin_request(*state, args);
        return S_OK;
      }).Get(),
      &token);
  fit(*state);
  navigate(*state, std::exchange(state->pending_url, {}));
  return S_OK;
}

HRESULT on_environment(const std::weak_ptr<State>& weak, HRESULT result, ICoreWebView2Environment* environment) {
  auto state = weak.lock();
  if (!state) return S_OK;
  if (FAILED(result) || !environment) {
    MessageBoxW(state->parent, kRuntimeMissing, L"Quelmar", MB_OK | MB_ICONERROR);
    state->on_failed("the WebView2 runtime could not be started: HRESULT " + hresult_text(result));
    return S_OK;
  }
  state->environment = environment;
  return environment->CreateCoreWebView2Controller(
      state->parent, make_handler<ControllerCreated>([weak](HRESULT result, ICoreWebView2Controller* controller) {
                       return on_controller(weak, result, controller);
                     }).Get());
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
  return reinterpret_cast<CreateEnvironmentFunction>(
      GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions"));
}

}  // namespace

struct WebView {
  std::shared_ptr<State> state;
};

void destroy_web_view(WebView* view) {
  if (view && view->state->controller) view->state->controller->Close();
  delete view;
}

Result<WebViewPtr> create_web_view(HWND parent, const Config& config, const std::string& first_url,
                                   WebViewFailed on_failed) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // once per thread; repeats are harmless
  WebViewPtr view(new WebView{std::make_shared<State>()});
  State& state = *view->state;
  state.parent = parent;
  state.config = &config;
  state.on_failed = std::move(on_failed);
  state.pending_url = first_url;

  const CreateEnvironmentFunction create = load_create_environment();
  if (!create) {
    MessageBoxW(parent, L"Quelmar is incomplete: WebView2Loader.dll is missing beside quelmar.exe.", L"Quelmar",
                MB_OK | MB_ICONERROR);
    return fail("WebView2Loader.dll could not be loaded");
  }
  const std::wstring data_folder = user_data_folder(config);
  std::weak_ptr<State> weak = view->state;
  const HRESULT result = create(
      nullptr, data_folder.empty() ? nullptr : data_folder.c_str(), nullptr,
      make_handler<EnvironmentCreated>([weak](HRESULT result, ICoreWebView2Environment* environment) {
        return on_environment(weak, result, environment);
      }).Get());
  if (FAILED(result)) {
    // 0x80070002 when no runtime is installed.
    MessageBoxW(parent, kRuntimeMissing, L"Quelmar", MB_OK | MB_ICONERROR);
    return fail("the WebView2 runtime could not be started: HRESULT " + hresult_text(result));
  }
  return view;
}

void web_view_fit(WebView& view, const RECT& client_area) {
  if (view.state->controller) view.state->controller->put_Bounds(client_area);
}

void web_view_navigate(WebView& view, const std::string& url) { navigate(*view.state, url); }

void web_view_eval(WebView& view, const std::string& script) {
  State& state = *view.state;
  if (!state.view || state.loading) {
    state.pending_scripts.push_back(script);
    return;
  }
  run_script(state, script);
}

void web_view_window_restored(WebView& view) {
  if (view.state->controller) view.state->controller->NotifyParentWindowPositionChanged();
}

void web_view_window_focused(WebView& view) {
  if (view.state->controller) view.state->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

}  // namespace quelmar::toolkit
