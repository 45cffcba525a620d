// Downloads as the runtime runs them (WebView2.idl): DownloadStarting with
// its deferral, then a DownloadOperation whose bytes arrive over time, after
// the handler has returned, in a file of the runtime's own beside the result
// path ("<path>.crdownload"), with BytesReceivedChanged and StateChanged.
// A complete download takes its result path, replacing what is there (the
// IDL: the host should give a path with no file; what it replaces is
// recorded); an
// interrupted one keeps its partial file, since it could be resumed, until
// Cancel removes it; one still running when the controller of the view that
// started it closes is interrupted (USER_SHUTDOWN) and its partial file stays. A server that sends
// fewer bytes than it announced completes all the same (the IDL's
// SERVER_CONTENT_LENGTH_MISMATCH without strong validators). The interruptions
// the IDL says resume by themselves (SERVER_NO_RANGE, FILE_HASH_MISMATCH,
// FILE_TOO_SHORT) are restarted from the first byte a moment later, the
// partial file emptied, unless the download was cancelled meanwhile. The
// suggested path is numbered as the runtime numbers it where a file or a
// download under way has it ("report (1).txt"). Another program that opens
// the whole file the moment it is complete (a virus scanner, an indexer)
// is played by the double too: it holds the file without sharing its
// deletion or renaming for a while.
#include "deferral.h"
#include "runtime.h"
#include "strictness.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace webview2_double {

namespace {

constexpr INT64 kStep = 4096;     // bytes per step
constexpr INT64 kTotal = 3 * kStep;
constexpr UINT kStepMs = 150;
constexpr UINT kSlowStepMs = 8000;
constexpr UINT kRestartMs = 1000;  // before a resumable interruption restarts

// How the transfer runs: Whole sends three blocks of 4096 bytes, 12288 in all; Short completes
// after the first block; Stall sends one block and then waits for download-go-on; Slow sends
// three, with 8000 ms between them instead of 150.
enum class How { Whole, Short, Stall, Slow };

struct Download : Object {
  const View* view = nullptr;  // that started it; compared, never used
  std::wstring uri;
  std::wstring path;     // ResultFilePath
  std::wstring partial;  // where the bytes go until complete
  How how = How::Whole;
  UINT held_for_ms = 0;  // by another program once complete
  INT64 received = 0;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  Handlers handlers;
  // Drops the reference held on each handler still registered when the last reference to the
  // download goes.
  ~Download() {
    for (auto& [event, handler] : handlers.by_event) handler->lpVtbl->Release(handler);
  }
};

// Downloads under way or interrupted, each with a reference of the runtime's.
std::vector<Download*> downloads;

// The interface pointer is the address of the Object base, whose first member is the vtable
// pointer. The cast goes through Object so that the step down to Download is an ordinary
// static_cast.
Download& download_of(ICoreWebView2DownloadOperation* self) {
  return *static_cast<Download*>(reinterpret_cast<Object*>(self));
}

ICoreWebView2DownloadOperation* operation(Download& download) {
  return as<ICoreWebView2DownloadOperation>(&download);
}

std::string state_text(const Download& download) {
  switch (download.state) {
    case COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS:
      return "in-progress";
    case COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED:
      return "completed";
    default:
      // The number is the interrupt reason, so a user's cancel and a failed file can be told apart
      // in the record.
      return "interrupted " + std::to_string(download.reason);
  }
}

// Events come from the message loop, never inside the call that caused them.
void raise_state_changed(Download& download) {
  // This reference keeps the download alive until the posted callback has run, even if it leaves
  // the list meanwhile. The state is read at delivery, so the record shows what it is then, not
  // what it was when posted.
  download.references++;
  post([&download] {
    record("event DownloadStateChanged " + utf8(download.path.c_str()) + " " + state_text(download));
    download.handlers.raise<ICoreWebView2StateChangedEventHandler>("StateChanged", operation(download),
                                                                  static_cast<IUnknown*>(nullptr));
    release_interface(operation(download));
  });
}

// Gives up the list's reference, and does nothing when the download is not listed, so a second
// call cannot release twice. It may be the last reference: a caller that goes on using the
// download must hold another.
void forget(Download& download) {
  auto found = std::find(downloads.begin(), downloads.end(), &download);
  if (found == downloads.end()) return;
  downloads.erase(found);
  release_interface(operation(download));
}

// Sets the state and settles the partial file, but raises no event and leaves the list alone;
// callers do those where they apply. A download interrupted for a reason other than the user's
// cancel stays listed.
void interrupt(Download& download, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
  download.state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
  download.reason = reason;
  if (reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED) {
    DeleteFileW(download.partial.c_str());
    record("download cancelled, partial file removed " + utf8(download.partial.c_str()));
  } else {
    record("download interrupted " + std::to_string(reason) + ", partial file kept " +
           utf8(download.partial.c_str()));
  }
}

void complete(Download& download) {
  if (GetFileAttributesW(download.path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    record("download replaced " + utf8(download.path.c_str()));
  }
  if (!MoveFileExW(download.partial.c_str(), download.path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    interrupt(download, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED);
    return;
  }
  download.state = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
  record("download saved " + utf8(download.path.c_str()) + " " + std::to_string(download.received) + "/" +
         std::to_string(kTotal));
  if (download.held_for_ms) {
    const HANDLE held = CreateFileW(download.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    record("download held open by another program " + utf8(download.path.c_str()));
    post_later(download.held_for_ms, [held, path = download.path] {
      if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
      record("download let go by another program " + utf8(path.c_str()));
    });
  }
  forget(download);
}

bool append(Download& download) {
  // Opened and closed for each block, so the file is not held between steps and can be moved or
  // deleted then. False means that it could not be opened or took fewer than 4096 bytes.
  FILE* file = _wfopen(download.partial.c_str(), L"ab");
  if (!file) return false;
  const std::string bytes(kStep, 'x');
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::fclose(file);
  return written;
}

// One step of the transfer: a block of bytes, then the next step, the end,
// or a stall.
void step(Download& download) {
  // A step already posted cannot be withdrawn, so one that arrives after a cancel, an interruption
  // or a shutdown ends here without touching the file.
  if (download.state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
  if (!append(download)) {
    interrupt(download, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED);
    raise_state_changed(download);
    return;
  }
  // Counted before the event, so a handler that asks for BytesReceived gets the new total: 4096,
  // then 8192, then 12288.
  download.received += kStep;
  download.handlers.raise<ICoreWebView2BytesReceivedChangedEventHandler>(
      "BytesReceivedChanged", operation(download), static_cast<IUnknown*>(nullptr));
  // A Whole download is last at 12288 of 12288; a Short one is last at 4096, and complete records
  // it as 4096/12288.
  const bool last = download.received >= kTotal || download.how == How::Short;
  if (last) {
    complete(download);
    raise_state_changed(download);
  } else if (download.how != How::Stall) {
    // Each pending step carries its own reference, released after it has run. A stalled download
    // posts none, so the list's reference is what remains of the runtime's hold on it.
    download.references++;
    post_later(download.how == How::Slow ? kSlowStepMs : kStepMs, [&download] {
      step(download);
      release_interface(operation(download));
    });
  }
}

bool resumes_by_itself(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
  return reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE ||
         reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH ||
         reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT;
}

// The runtime's own restart of an interruption it resumes by itself: from
// the first byte, to the end.
void restart_later(Download& download) {
  download.references++;
  post_later(kRestartMs, [&download] {
    if (download.state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED && resumes_by_itself(download.reason)) {
      DeleteFileW(download.partial.c_str());
      download.state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
      download.reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
      download.received = 0;
      download.how = How::Whole;
      record("download restarted " + utf8(download.path.c_str()));
      download.handlers.raise<ICoreWebView2BytesReceivedChangedEventHandler>(
          "BytesReceivedChanged", operation(download), static_cast<IUnknown*>(nullptr));
      raise_state_changed(download);
      download.references++;
      post_later(kStepMs, [&download] {
        step(download);
        release_interface(operation(download));
      });
    }
    release_interface(operation(download));
  });
}

// Hands out a fresh copy of the text. A null out pointer gives E_POINTER, a failed copy
// E_OUTOFMEMORY.
HRESULT get_string(LPWSTR* out, const std::wstring& text) {
  if (!out) return E_POINTER;
  *out = co_string(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Starts from stubs and fills in the slots below; the others still record the call and answer
// E_NOTIMPL.
const ICoreWebView2DownloadOperationVtbl kOperation = [] {
  auto vtbl = base_vtable<ICoreWebView2DownloadOperationVtbl, ICoreWebView2DownloadOperation>();
  vtbl.add_BytesReceivedChanged = [](auto* self, ICoreWebView2BytesReceivedChangedEventHandler* handler,
                                     EventRegistrationToken* token) {
    return download_of(self).handlers.add("BytesReceivedChanged", reinterpret_cast<IUnknown*>(handler), token);
  };
  vtbl.add_StateChanged = [](auto* self, ICoreWebView2StateChangedEventHandler* handler,
                             EventRegistrationToken* token) {
    return download_of(self).handlers.add("StateChanged", reinterpret_cast<IUnknown*>(handler), token);
  };
  vtbl.get_Uri = [](auto* self, LPWSTR* out) { return get_string(out, download_of(self).uri); };
  vtbl.get_ResultFilePath = [](auto* self, LPWSTR* out) { return get_string(out, download_of(self).path); };
  vtbl.get_TotalBytesToReceive = [](auto*, INT64* total) {
    if (!total) return E_POINTER;
    *total = kTotal;
    return S_OK;
  };
  vtbl.get_BytesReceived = [](auto* self, INT64* received) {
    if (!received) return E_POINTER;
    *received = download_of(self).received;
    return S_OK;
  };
  vtbl.get_State = [](auto* self, COREWEBVIEW2_DOWNLOAD_STATE* state) {
    if (!state) return E_POINTER;
    *state = download_of(self).state;
    return S_OK;
  };
  vtbl.get_InterruptReason = [](auto* self, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) {
    if (!reason) return E_POINTER;
    *reason = download_of(self).reason;
    return S_OK;
  };
  vtbl.Cancel = [](auto* self) {
    Download& download = download_of(self);
    record("DownloadOperation.Cancel " + utf8(download.path.c_str()));
    // Cancelling a download that is completed or already cancelled succeeds and changes nothing.
    // One interrupted for another reason passes this test, so its kept partial file is removed
    // now.
    const bool cancelled = download.state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED &&
                           download.reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
    if (download.state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED || cancelled) return S_OK;
    interrupt(download, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
    forget(download);
    raise_state_changed(download);
    return S_OK;
  };
  // True for an interruption that kept its partial file, such as a failed network or a shutdown;
  // false while running, when completed and after a user's cancel, which deletes the file.
  vtbl.get_CanResume = [](auto* self, BOOL* can) {
    if (!can) return E_POINTER;
    const Download& download = download_of(self);
    *can = download.state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED &&
           download.reason != COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
    return S_OK;
  };
  return vtbl;
}();

// --- DownloadStarting and its deferral

struct Starting : EventArgs {
  // Not counted here: the arguments' child field holds the reference that keeps it valid.
  Download* download = nullptr;
  int deferrals = 0;   // taken and not yet completed
  // With deferrals, decides when begin may act: both the handler's return and a zero count are
  // needed, in either order.
  bool returned = false;
  bool begun = false;
};

Starting& starting_of(ICoreWebView2DownloadStartingEventArgs* self) {
  return *static_cast<Starting*>(reinterpret_cast<Object*>(self));
}

// Once the handler has returned and every deferral is complete: the
// runtime's answer to the event.
void begin(Starting& args) {
  if (args.begun || !args.returned || args.deferrals > 0) return;
  args.begun = true;
  Download& download = *args.download;
  if (args.flag) {
    // The outcome first: a test waiting for a line that starts with it must
    // not stop at the partial file's line.
    record("download cancelled");
    interrupt(download, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
    return;
  }
  download.path = args.text;
  download.partial = download.path + L".crdownload";
  const std::wstring parent = download.path.substr(0, download.path.find_last_of(L"\\/"));
  SHCreateDirectoryExW(nullptr, parent.c_str(), nullptr);  // the IDL: a missing folder is made
  DeleteFileW(download.partial.c_str());
  record("download started " + utf8(download.path.c_str()) + (args.handled ? " without the download bubble" : ""));
  download.references++;
  downloads.push_back(&download);
  download.references++;
  post_later(kStepMs, [&download] {
    step(download);
    release_interface(operation(download));
  });
}

// One deferral completed: the download may begin, from the message loop.
void complete_deferral(Starting& args) {
  args.references++;
  post([args = &args] {
    args->deferrals--;
    begin(*args);
    release_interface(as<ICoreWebView2DownloadStartingEventArgs>(args));
  });
}

// The runtime reads the answer once the handler has returned and every
// deferral is complete: what is set after that changes nothing.
bool answered_late(const Starting& args, const char* what) {
  // True tells the setter to leave the value alone; the setter still answers S_OK, and the late
  // call shows up as a fault in the record.
  if (!args.begun) return false;
  fault(std::string("DownloadStartingEventArgs.") + what + " after the download began");
  return true;
}

// Defines the getter and setter of one BOOL property over a field of Starting. The setter records
// the call before testing whether it came too late.
#define DOUBLE_FLAG(method, field)                                   \
  vtbl.get_##method = [](auto* self, BOOL* value) {                  \
    if (!value) return E_POINTER;                                    \
    *value = starting_of(self).field;                                \
    return S_OK;                                                     \
  };                                                                 \
  vtbl.put_##method = [](auto* self, BOOL value) {                   \
    record("DownloadStartingEventArgs.put_" #method " " + std::to_string(value)); \
    if (answered_late(starting_of(self), "put_" #method)) return S_OK; \
    starting_of(self).field = value;                                 \
    return S_OK;                                                     \
  };

const ICoreWebView2DownloadStartingEventArgsVtbl kStartingArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2DownloadStartingEventArgsVtbl, ICoreWebView2DownloadStartingEventArgs>();
  vtbl.get_DownloadOperation = [](auto* self, ICoreWebView2DownloadOperation** out) {
    if (!out) return E_POINTER;
    *out = operation(*starting_of(self).download);
    (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  };
  DOUBLE_FLAG(Cancel, flag)
  DOUBLE_FLAG(Handled, handled)
  vtbl.get_ResultFilePath = [](auto* self, LPWSTR* out) { return get_string(out, starting_of(self).text); };
  vtbl.put_ResultFilePath = [](auto* self, LPCWSTR path) {
    record("DownloadStartingEventArgs.put_ResultFilePath " + utf8(path));
    if (!path) return E_INVALIDARG;
    if (answered_late(starting_of(self), "put_ResultFilePath")) return S_OK;
    starting_of(self).text = path;
    return S_OK;
  };
  vtbl.GetDeferral = [](auto* self, ICoreWebView2Deferral** out) {
    if (!out) return E_POINTER;
    Starting& args = starting_of(self);
    args.deferrals++;
    *out = make_deferral({"DownloadStarting deferral Complete", "a download's deferral was completed twice"},
                         [&args] { complete_deferral(args); }, {&args});
    return S_OK;
  };
  return vtbl;
}();
#undef DOUBLE_FLAG

// The user's Downloads folder, where the runtime proposes to save.
std::wstring downloads_folder() {
  PWSTR folder = nullptr;
  std::wstring path;
  // The buffer has to be freed whether or not the call succeeds, and CoTaskMemFree accepts null.
  // On failure the result is an empty string.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &folder)) && folder) path = folder;
  CoTaskMemFree(folder);
  return path;
}

// Whether the folder lists a file of that name: a device name (CON) that
// every folder answers for is none.
bool listed(const std::wstring& folder, const std::wstring& name) {
  WIN32_FIND_DATAW entry{};
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    found = _wcsicmp(entry.cFileName, name.c_str()) == 0;
  } while (!found && FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

// The runtime's choice of path: the suggested name, numbered "name (n).ext"
// while a file or a download under way has it.
std::wstring unique_path(const std::wstring& folder, const std::wstring& name) {
  const auto dot = name.rfind(L'.');
  const bool has_extension = dot != std::wstring::npos && dot > 0;
  const std::wstring stem = has_extension ? name.substr(0, dot) : name;
  const std::wstring extension = has_extension ? name.substr(dot) : std::wstring();
  for (int n = 0;; ++n) {
    const std::wstring path = folder + L"\\" + (n ? stem + L" (" + std::to_wstring(n) + L")" + extension : name);
    const bool reserved = std::any_of(downloads.begin(), downloads.end(), [&](const Download* download) {
      return _wcsicmp(download->path.c_str(), path.c_str()) == 0;
    });
    if (n == 100 || (!reserved && !listed(folder, path.substr(folder.size() + 1)))) return path;
  }
}

void start(View& view, const std::wstring& uri, const std::wstring& suggested, How how, UINT held_for_ms = 0) {
  auto* download = make_object<Download>(strict(kOperation, "ICoreWebView2DownloadOperation"),
                                         "ICoreWebView2DownloadOperation", {&IID_ICoreWebView2DownloadOperation});
  download->view = &view;
  download->uri = uri;
  download->how = how;
  download->held_for_ms = held_for_ms;
  auto* args = make_object<Starting>(kStartingArgs, "ICoreWebView2DownloadStartingEventArgs",
                                     {&IID_ICoreWebView2DownloadStartingEventArgs});
  args->download = download;
  args->child = reinterpret_cast<IUnknown*>(download);  // released with the arguments
  args->text = unique_path(downloads_folder(), suggested);
  record("download suggested " + utf8(args->text.c_str()));
  record("event DownloadStarting " + utf8(uri.c_str()) + " " + utf8(suggested.c_str()));
  view.handlers.raise<ICoreWebView2DownloadStartingEventHandler>(
      "DownloadStarting", as<ICoreWebView2>(&view), as<ICoreWebView2DownloadStartingEventArgs>(args));
  args->returned = true;
  begin(*args);
  release_interface(as<ICoreWebView2DownloadStartingEventArgs>(args));
}

// Every download still transferring (a stalled one, say).
void each_running(const std::function<void(Download&)>& act) {
  // Works on a copy because act may call Cancel, which erases from downloads and would invalidate
  // the iteration.
  const auto running = downloads;
  for (Download* download : running) {
    if (download->state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) act(*download);
  }
}

}  // namespace

bool raise_download_event(View& view, const std::string& what, const std::string& argument) {
  std::istringstream words(argument);
  std::string first, rest;
  words >> first;
  std::getline(words >> std::ws, rest);
  if (what == "download" || what == "download-short" || what == "download-stall") {  // <uri> <suggested name>
    start(view, wide(first), wide(rest),
          what == "download-short" ? How::Short : what == "download-stall" ? How::Stall : How::Whole);
  } else if (what == "download-held") {  // <milliseconds> <uri> <suggested name>: held once complete
    std::istringstream more(rest);
    std::string uri, name;
    more >> uri;
    std::getline(more >> std::ws, name);
    start(view, wide(uri), wide(name), How::Whole, static_cast<UINT>(std::atoi(first.c_str())));
  } else if (what == "download-go-on") {  // stalled downloads go on to their end
    each_running([](Download& download) {
      if (download.how != How::Stall) return;
      download.how = How::Whole;
      download.references++;
      post_later(kStepMs, [&download] {
        step(download);
        release_interface(operation(download));
      });
    });
  } else if (what == "download-interrupt") {  // <reason number>: the network failed, say
    each_running([&](Download& download) {
      interrupt(download, static_cast<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON>(std::atoi(first.c_str())));
      raise_state_changed(download);
      if (resumes_by_itself(download.reason)) restart_later(download);
    });
  } else if (what == "download-user-cancel") {  // the user's cancel in the runtime's download list
    each_running([](Download& download) { operation(download)->lpVtbl->Cancel(operation(download)); });
  } else {
    return false;
  }
  return true;
}

void start_download(View& view, const std::wstring& uri, const std::wstring& suggested, bool slow) {
  start(view, uri, suggested, slow ? How::Slow : How::Whole);
}

// Interrupts just this view's running downloads and raises no StateChanged. They stay listed with
// their partial files, and a step still pending finds the changed state and stops.
void close_downloads(const View& view) {
  each_running([&view](Download& download) {
    if (download.view != &view) return;
    interrupt(download, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN);
  });
}

}  // namespace webview2_double
