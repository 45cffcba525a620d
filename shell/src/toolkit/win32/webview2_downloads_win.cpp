// Downloads in the WebView2 view: only the engine's own, saved in the user's
// Downloads folder under a safe name that no file has yet; the runtime's
// download bubble shows the user the file and its folder.
#include <shlobj.h>

#include "common/utf16_win.h"
#include "pages/page_rules.h"
#include "toolkit/win32/com_handler_win.h"
#include "toolkit/win32/webview2_state_win.h"

namespace quelmar::toolkit {

using Microsoft::WRL::ComPtr;

namespace {

using DownloadStarting =
    ComHandler<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler,
               ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>;

std::wstring downloads_folder() {
  PWSTR folder = nullptr;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &folder)) && folder) path = folder;
  CoTaskMemFree(folder);
  return path;
}

std::string download_address(ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  LPWSTR uri = nullptr;
  std::string text;
  if (SUCCEEDED(args->get_DownloadOperation(&operation)) && operation && SUCCEEDED(operation->get_Uri(&uri)) && uri) {
    text = to_utf8(uri);
  }
  CoTaskMemFree(uri);
  return text;
}

// The runtime's own choice of path ends in the name it took from the
// response (Content-Disposition, the address, the type): that is the
// suggestion.
std::string suggested_name(ICoreWebView2DownloadStartingEventArgs* args) {
  LPWSTR path = nullptr;
  std::wstring name;
  if (SUCCEEDED(args->get_ResultFilePath(&path)) && path) {
    name = path;
    if (const auto separator = name.find_last_of(L"\\/"); separator != std::wstring::npos) name.erase(0, separator + 1);
  }
  CoTaskMemFree(path);
  return to_utf8(name);
}

}  // namespace

// The runtime writes over whatever is at the path it is given, so the name
// is one that neither exists nor was given to a download still running.
HRESULT answer_download(WebViewState& state, ICoreWebView2DownloadStartingEventArgs* args,
                        const std::string& page_address) {
  const std::string trusted = state.hooks.trusted_origin ? state.hooks.trusted_origin() : std::string();
  if (!pages::download_allowed(download_address(args), page_address, trusted)) {
    return args->put_Cancel(TRUE);
  }
  const std::wstring folder = downloads_folder();
  if (folder.empty()) return args->put_Cancel(TRUE);
  const auto path_of = [&folder](const std::string& name) { return folder + L"\\" + to_utf16(name); };
  const auto name = pages::unique_download_name(
      pages::safe_download_name(suggested_name(args)), [&](const std::string& candidate) {
        const std::wstring path = path_of(candidate);
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES || state.download_paths.count(path) > 0;
      });
  if (!name) return args->put_Cancel(TRUE);
  const std::wstring path = path_of(*name);
  if (HRESULT result = args->put_ResultFilePath(path.c_str()); FAILED(result)) {
    args->put_Cancel(TRUE);
    return result;
  }
  state.download_paths.insert(path);
  return S_OK;
}

Result<void> add_download_rules(WebViewState& state, const WeakWebViewState& weak) {
  auto view = query_interface<ICoreWebView2_4>(state.view.Get(), IID_ICoreWebView2_4);
  // Runtimes without the event cannot be told where or whether to save.
  if (!view) return {};
  auto starting = make_com_handler<DownloadStarting>(
      [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
        auto state = weak.lock();
        return state ? answer_download(*state, args, current_source(*state)) : S_OK;
      });
  EventRegistrationToken token{};
  return checked(view->add_DownloadStarting(starting.Get(), &token), "add_DownloadStarting");
}

}  // namespace quelmar::toolkit
