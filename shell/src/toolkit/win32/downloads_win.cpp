// Downloads in the WebView2 view: what the runtime reports of each is handed
// to the shared download life (pages/download_life.h), and what it decides
// is carried out here. The runtime writes to "<name>.part", a file made for
// it beside the final name (it overwrites whatever is at the path it is
// given, so the path is one we own); the whole file is then moved to its
// final name without replacing anything, tried again while another program
// holds it. The runtime would list a short file as complete and a moved one
// at a path that is gone, so its download list is not shown: the shell tells
// each outcome itself (tell_download).
#include <shlobj.h>
// after shlobj.h, which brings windows.h first
#include <shellapi.h>

#include <algorithm>
#include <utility>

#include "common/utf16_win.h"
#include "pages/download_life.h"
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

std::string download_address(ICoreWebView2DownloadOperation* operation) {
  LPWSTR uri = nullptr;
  std::string text;
  if (operation && SUCCEEDED(operation->get_Uri(&uri)) && uri) text = to_utf8(uri);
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

std::wstring part_of(const std::wstring& path) { return path + L".part"; }

bool already_exists(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// A name is free when neither it nor its partial file exists; creating the
// partial file (CREATE_NEW) makes it ours, so that no other download or
// program shares it.
pages::Claim claim(const std::wstring& folder, const std::string& name) {
  const std::wstring path = folder + L"\\" + to_utf16(name);
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return pages::Claim::Taken;
  const HANDLE file =
      CreateFileW(part_of(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return pages::Claim::Claimed;
  }
  return already_exists(GetLastError()) ? pages::Claim::Taken : pages::Claim::Unusable;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails where the name exists. A
// virus scanner, an indexer or a sync client that has just opened the whole
// file refuses the move for a moment (a sharing violation, or access denied).
pages::Taking take_name(const std::wstring& part, const std::wstring& path) {
  if (MoveFileExW(part.c_str(), path.c_str(), 0)) return pages::Taking::Done;
  const DWORD error = GetLastError();
  if (already_exists(error)) return pages::Taking::NameExists;
  const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
  return held ? pages::Taking::Held : pages::Taking::Failed;
}

// A name is taken where it or its partial file exists.
bool name_exists(const std::wstring& folder, const std::string& name) {
  const std::wstring path = folder + L"\\" + to_utf16(name);
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
         GetFileAttributesW(part_of(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Interruptions the runtime resumes by itself (WebView2.idl, CanResume),
// restarting from the first byte.
bool resumes_by_itself(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
  return reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE ||
         reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH ||
         reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT;
}

std::int64_t now_ms() { return static_cast<std::int64_t>(GetTickCount64()); }

std::optional<std::uint64_t> file_size(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string note_word(pages::DownloadNote note) {
  switch (note) {
    case pages::DownloadNote::Saved: return "saved";
    case pages::DownloadNote::KeptAside: return "kept-aside";
    case pages::DownloadNote::CutShort: return "cut-short";
    case pages::DownloadNote::Failed: return "failed";
    case pages::DownloadNote::FolderUnusable: return "folder-unusable";
    case pages::DownloadNote::Refused: return "refused";
  }
  return "failed";
}

// Telling the user: the window's note, the same words as on every platform;
// a saved file's note opens its folder. Each outcome also goes to the
// debugger's output ("Quelmar download: saved report.pdf"), where the tests
// read the life's word for it.
void tell_download(WebViewState& state, pages::DownloadNote note, const std::string& name, std::wstring folder) {
  const std::wstring trace = L"Quelmar download: " + to_utf16(note_word(note) + " " + name) + L"\n";
  OutputDebugStringW(trace.c_str());
  if (!state.hooks.on_note) return;
  if (folder.empty()) folder = downloads_folder();
  const std::string folder_utf8 = to_utf8(folder);
  const std::size_t last = folder_utf8.find_last_of("\\/");
  const std::string folder_name = last == std::string::npos ? folder_utf8 : folder_utf8.substr(last + 1);
  Note told{pages::download_note_text(note, name, folder_name), note != pages::DownloadNote::Saved, std::nullopt, {}};
  if (note == pages::DownloadNote::Saved || note == pages::DownloadNote::KeptAside) {
    told.detail = folder_utf8 + "\\" + (note == pages::DownloadNote::Saved ? name : pages::partial_download_name(name));
    told.action = NoteAction{"Open Folder", [folder] {
      ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }};
  }
  state.hooks.on_note(std::move(told));
}

// Carries out what the download life decided. `args` is the starting event's
// while it lasts, for the answers only it can take.
void carry_out(WebViewState& state, const WeakWebViewState& weak, pages::DownloadActions actions,
               ICoreWebView2DownloadStartingEventArgs* args = nullptr);

// Thread timers, by id: the view whose downloads' clock each one is.
std::map<UINT_PTR, WeakWebViewState>& clocks() {
  static std::map<UINT_PTR, WeakWebViewState> by_id;
  return by_id;
}

void CALLBACK on_clock(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  const auto found = clocks().find(id);
  if (found == clocks().end()) return;
  const WeakWebViewState weak = found->second;
  clocks().erase(found);
  if (auto state = weak.lock()) {
    state->download_clock = 0;
    carry_out(*state, weak, state->download_life.due(now_ms()));
  }
}

// The clock set for the life's next deadline; none once the view goes.
void arm_clock(WebViewState& state, const WeakWebViewState& weak) {
  if (state.download_clock) {
    KillTimer(nullptr, state.download_clock);
    clocks().erase(std::exchange(state.download_clock, 0));
  }
  const auto next = state.download_life.next_deadline();
  if (!next || weak.expired()) return;
  const auto wait = static_cast<UINT>(std::max<std::int64_t>(USER_TIMER_MINIMUM, *next - now_ms()));
  state.download_clock = SetTimer(nullptr, 0, wait, on_clock);
  if (state.download_clock) clocks()[state.download_clock] = weak;
}

HRESULT on_state_changed(WebViewState& state, const WeakWebViewState& weak, pages::DownloadId id) {
  const auto found = state.downloads.find(id);
  if (found == state.downloads.end()) return S_OK;
  ICoreWebView2DownloadOperation* operation = found->second.operation.Get();
  COREWEBVIEW2_DOWNLOAD_STATE now = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  if (FAILED(operation->get_State(&now))) return S_OK;
  pages::DownloadLife& life = state.download_life;
  if (now == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
    carry_out(state, weak, life.resumed(id));
    return S_OK;
  }
  if (now == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    operation->get_InterruptReason(&reason);
    carry_out(state, weak,
              reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED
                  ? life.cancelled(id)
                  : life.interrupted(id, resumes_by_itself(reason), now_ms()));
    return S_OK;
  }
  // Complete, to the runtime: a server that sent less than it announced
  // completes too.
  INT64 received = 0, announced = -1;
  if (FAILED(operation->get_BytesReceived(&received)) || received < 0) {
    carry_out(state, weak, life.failed(id));
    return S_OK;
  }
  if (FAILED(operation->get_TotalBytesToReceive(&announced))) announced = -1;
  life.responded(id, announced < 0 ? std::nullopt : std::optional<std::uint64_t>(announced));
  carry_out(state, weak, life.finished(id, static_cast<std::uint64_t>(received), file_size(found->second.part)));
  return S_OK;
}

void carry_out(WebViewState& state, const WeakWebViewState& weak, pages::DownloadActions actions,
               ICoreWebView2DownloadStartingEventArgs* args) {
  using Kind = pages::DownloadAction::Kind;
  while (!actions.empty()) {
    const pages::DownloadAction action = actions.front();
    actions.erase(actions.begin());
    const auto found = state.downloads.find(action.id);
    RunningDownload* download = found == state.downloads.end() ? nullptr : &found->second;
    switch (action.kind) {
      case Kind::Refuse:
        if (args) args->put_Cancel(TRUE);
        break;
      case Kind::SaveTo:
        if (download && args) {
          download->part = part_of(download->folder + L"\\" + to_utf16(action.name));
          // The runtime's list is not shown: it would tell what the shell
          // does not (a short file complete, a moved file where it was).
          if (FAILED(args->put_ResultFilePath(download->part.c_str())) || FAILED(args->put_Handled(TRUE))) {
            args->put_Cancel(TRUE);
            const auto more = state.download_life.failed(action.id);
            actions.insert(actions.end(), more.begin(), more.end());
            break;
          }
          const pages::DownloadId id = action.id;
          auto changed = make_com_handler<DownloadStateChanged>([weak, id](ICoreWebView2DownloadOperation*, IUnknown*) {
            auto state = weak.lock();
            return state ? on_state_changed(*state, weak, id) : S_OK;
          });
          EventRegistrationToken token{};
          download->operation->add_StateChanged(changed.Get(), &token);
        }
        break;
      case Kind::TakeName:
        if (download) {
          const auto more = state.download_life.taken(
              action.id, take_name(download->part, download->folder + L"\\" + to_utf16(action.name)), now_ms());
          actions.insert(actions.end(), more.begin(), more.end());
        }
        break;
      case Kind::DropPartial:
        if (download) {
          // The runtime keeps an interrupted download's bytes to resume it;
          // cancelling removes them. The partial file is ours.
          COREWEBVIEW2_DOWNLOAD_STATE now = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
          if (SUCCEEDED(download->operation->get_State(&now)) && now != COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
            download->operation->Cancel();
          }
          if (!download->part.empty()) DeleteFileW(download->part.c_str());
        }
        break;
      case Kind::Tell:
        tell_download(state, action.note, action.name, download ? download->folder : std::wstring());
        break;
      case Kind::Keep:
        if (download) download->part.clear();
        break;
      case Kind::Release:
        break;  // the life's own bookkeeping
    }
    if (!state.download_life.running(action.id)) state.downloads.erase(action.id);
  }
  arm_clock(state, weak);
}

}  // namespace

// The runtime does not say which frame started a download: it is the
// engine's only while every frame the page has had is.
HRESULT answer_download(WebViewState& state, const WeakWebViewState& weak, ICoreWebView2DownloadStartingEventArgs* args,
                        const std::string& page_address) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  if (FAILED(args->get_DownloadOperation(&operation)) || !operation) return args->put_Cancel(TRUE);
  const std::string trusted = state.hooks.trusted_origin ? state.hooks.trusted_origin() : std::string();
  LASTINPUTINFO input{sizeof input, 0};
  const std::string suggested = suggested_name(args);
  pages::DownloadStart start{download_address(operation.Get()), page_address,
                             state.foreign_frame ? std::nullopt : std::optional<std::string>(trusted), trusted,
                             GetLastInputInfo(&input) ? input.dwTime : 0, suggested};
  const pages::DownloadId id = ++state.last_download_id;
  auto actions = state.download_life.started(id, start);
  if (state.download_life.running(id)) {
    const std::wstring folder = downloads_folder();
    state.downloads[id] = RunningDownload{operation, folder, {}};
    // The runtime numbers its suggestion where the name is taken.
    for (auto& action : state.download_life.destination(
             id, suggested, !folder.empty(), [&](const std::string& name) { return claim(folder, name); },
             [&](const std::string& name) { return name_exists(folder, name); })) {
      actions.push_back(std::move(action));
    }
  }
  carry_out(state, weak, std::move(actions), args);
  return S_OK;
}

void abandon_downloads(WebViewState& state) { carry_out(state, {}, state.download_life.exiting()); }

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
