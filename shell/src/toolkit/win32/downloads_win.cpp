// Downloads in the WebView2 view: only the engine's own, saved in the user's
// Downloads folder under a safe name that no file has yet and no other
// download was given; the runtime's download bubble shows the user the file,
// its folder, or that it failed. The runtime writes to a name of its own and
// gives the file its final name once complete; what it keeps of a download
// that was interrupted or still runs when the shell ends is dropped.
#include <shlobj.h>

#include <utility>

#include "common/utf16_win.h"
#include "pages/page_rules.h"
#include "toolkit/win32/com_handler_win.h"
#include "toolkit/win32/webview2_events_win.h"
#include "toolkit/win32/webview2_state_win.h"

namespace quelmar::toolkit {

using Microsoft::WRL::ComPtr;

namespace {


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

void forget(WebViewState& state, ICoreWebView2DownloadOperation* operation) {
  std::erase_if(state.downloads, [operation](const auto& running) { return running.Get() == operation; });
}

// An interrupted download could be resumed, so the runtime keeps its partial
// file; nothing here resumes one, and a cancelled one leaves nothing. A
// server that sent less than it announced may still be reported complete:
// such a file is not the whole one and goes.
HRESULT on_state_changed(WebViewState& state, ICoreWebView2DownloadOperation* operation) {
  COREWEBVIEW2_DOWNLOAD_STATE now = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  if (FAILED(operation->get_State(&now)) || now == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
  forget(state, operation);
  if (now == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    operation->get_InterruptReason(&reason);
    return reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED ? S_OK : operation->Cancel();
  }
  INT64 received = 0, announced = -1;
  LPWSTR path = nullptr;
  if (SUCCEEDED(operation->get_BytesReceived(&received)) && SUCCEEDED(operation->get_TotalBytesToReceive(&announced)) &&
      !pages::download_whole(static_cast<std::uint64_t>(received),
                             announced < 0 ? std::nullopt : std::optional<std::uint64_t>(announced)) &&
      SUCCEEDED(operation->get_ResultFilePath(&path)) && path) {
    DeleteFileW(path);
  }
  CoTaskMemFree(path);
  return S_OK;
}

}  // namespace

// The runtime writes over whatever is at the path it is given, so the name
// is one that neither exists nor was given to a download still running.
HRESULT answer_download(WebViewState& state, const WeakWebViewState& weak, ICoreWebView2DownloadStartingEventArgs* args,
                        const std::string& page_address) {
  const std::string trusted = state.hooks.trusted_origin ? state.hooks.trusted_origin() : std::string();
  // The runtime does not say which frame started a download: it is the
  // engine's only while every frame the page has had is.
  const auto initiator = state.foreign_frame ? std::nullopt : std::optional<std::string_view>(trusted);
  if (!pages::download_allowed(download_address(args), page_address, initiator, trusted)) {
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
  ComPtr<ICoreWebView2DownloadOperation> operation;
  if (SUCCEEDED(args->get_DownloadOperation(&operation)) && operation) {
    auto changed = make_com_handler<DownloadStateChanged>([weak](ICoreWebView2DownloadOperation* sender, IUnknown*) {
      auto state = weak.lock();
      return state && sender ? on_state_changed(*state, sender) : S_OK;
    });
    EventRegistrationToken token{};
    if (SUCCEEDED(operation->add_StateChanged(changed.Get(), &token))) state.downloads.push_back(operation);
  }
  return S_OK;
}

void abandon_downloads(WebViewState& state) {
  auto running = std::exchange(state.downloads, {});
  for (const auto& operation : running) operation->Cancel();
}

Result<void> add_download_rules(WebViewState& state, const WeakWebViewState& weak) {
  auto view = query_interface<ICoreWebView2_4>(state.view.Get(), IID_ICoreWebView2_4);
  // Runtimes without the event cannot be told where or whether to save.
  if (!view) return {};
  auto starting = make_com_handler<DownloadStarting>(
      [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
        auto state = weak.lock();
        return state ? answer_download(*state, weak, args, current_source(*state)) : S_OK;
      });
  EventRegistrationToken token{};
  return checked(view->add_DownloadStarting(starting.Get(), &token), "add_DownloadStarting");
}

}  // namespace quelmar::toolkit
