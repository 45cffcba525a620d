// The runtime's processes as the double shows them (GetProcessInfos): its
// browser process, which is the shell's own here, and the page's renderer, a
// real process standing in for it (a command interpreter waiting on a pipe
// nobody writes to) that the shell can end. Once it has ended, the runtime
// reports the renderer gone (ProcessFailed RENDER_PROCESS_EXITED) and a new
// one is started when next needed.
//
// "raise hang" makes the renderer stop answering: ProcessFailed
// RENDER_PROCESS_UNRESPONSIVE comes at once and again every few seconds
// while it lasts (runtime.cpp repeats it), navigations wait for a response
// that never comes and scripts for a renderer that does not run them. It
// lasts until the renderer ends (the scripts are lost) or "raise unhang" (a
// busy page that came back, which runs them; nothing tells the shell so).
#include <windows.h>

#include "runtime.h"

namespace webview2_double {

namespace {

constexpr UINT kWatchMilliseconds = 100;

struct Renderer {
  HANDLE process = nullptr;
  HANDLE input = nullptr;  // the pipe's write end, held open so that it waits
  DWORD id = 0;
};

Renderer renderer;
bool hung = false;

void watch();

void start_renderer() {
  if (renderer.process) return;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return;
  SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = read;
  PROCESS_INFORMATION info{};
  wchar_t command[] = L"cmd.exe /q";
  const BOOL started =
      CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  CloseHandle(read);
  if (!started) {
    CloseHandle(write);
    record("renderer stand-in could not be started");
    return;
  }
  CloseHandle(info.hThread);
  renderer = {info.hProcess, write, info.dwProcessId};
  record("renderer process started");
  watch();
}

void renderer_ended() {
  CloseHandle(renderer.process);
  CloseHandle(renderer.input);
  renderer = {};
  hung = false;
  record("renderer process ended");
  raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
}

void watch() {
  post_later(kWatchMilliseconds, [] {
    if (!renderer.process) return;
    if (WaitForSingleObject(renderer.process, 0) == WAIT_OBJECT_0) {
      renderer_ended();
    } else {
      watch();
    }
  });
}

struct ProcessInfo : Object {
  INT32 id = 0;
  COREWEBVIEW2_PROCESS_KIND kind = COREWEBVIEW2_PROCESS_KIND_BROWSER;
};

struct ProcessInfos : Object {
  std::vector<ICoreWebView2ProcessInfo*> infos;
  ~ProcessInfos() {
    for (auto* info : infos) release_interface(info);
  }
};

template <class T, class Interface>
T& object_of(Interface* self) {
  return *static_cast<T*>(reinterpret_cast<Object*>(self));
}

const ICoreWebView2ProcessInfoVtbl kProcessInfo = [] {
  auto vtbl = base_vtable<ICoreWebView2ProcessInfoVtbl, ICoreWebView2ProcessInfo>();
  vtbl.get_ProcessId = [](ICoreWebView2ProcessInfo* self, INT32* id) {
    if (!id) return E_POINTER;
    *id = object_of<ProcessInfo>(self).id;
    return S_OK;
  };
  vtbl.get_Kind = [](ICoreWebView2ProcessInfo* self, COREWEBVIEW2_PROCESS_KIND* kind) {
    if (!kind) return E_POINTER;
    *kind = object_of<ProcessInfo>(self).kind;
    return S_OK;
  };
  return vtbl;
}();

const ICoreWebView2ProcessInfoCollectionVtbl kProcessInfos = [] {
  auto vtbl = base_vtable<ICoreWebView2ProcessInfoCollectionVtbl, ICoreWebView2ProcessInfoCollection>();
  vtbl.get_Count = [](ICoreWebView2ProcessInfoCollection* self, UINT32* count) {
    if (!count) return E_POINTER;
    *count = static_cast<UINT32>(object_of<ProcessInfos>(self).infos.size());
    return S_OK;
  };
  vtbl.GetValueAtIndex = [](ICoreWebView2ProcessInfoCollection* self, UINT32 index, ICoreWebView2ProcessInfo** out) {
    if (!out) return E_POINTER;
    auto& infos = object_of<ProcessInfos>(self).infos;
    if (index >= infos.size()) return E_INVALIDARG;
    *out = infos[index];
    (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  };
  return vtbl;
}();

ICoreWebView2ProcessInfo* make_info(DWORD id, COREWEBVIEW2_PROCESS_KIND kind) {
  auto* info = make_object<ProcessInfo>(kProcessInfo, "ICoreWebView2ProcessInfo", {&IID_ICoreWebView2ProcessInfo});
  info->id = static_cast<INT32>(id);
  info->kind = kind;
  return as<ICoreWebView2ProcessInfo>(info);
}

}  // namespace

void add_process_infos(ICoreWebView2Environment8Vtbl& vtbl) {
  vtbl.GetProcessInfos = [](ICoreWebView2Environment8*, ICoreWebView2ProcessInfoCollection** out) {
    record("GetProcessInfos");
    if (!out) return E_POINTER;
    start_renderer();
    auto* infos = make_object<ProcessInfos>(kProcessInfos, "ICoreWebView2ProcessInfoCollection",
                                            {&IID_ICoreWebView2ProcessInfoCollection});
    infos->infos.push_back(make_info(GetCurrentProcessId(), COREWEBVIEW2_PROCESS_KIND_BROWSER));
    if (renderer.process) infos->infos.push_back(make_info(renderer.id, COREWEBVIEW2_PROCESS_KIND_RENDERER));
    *out = as<ICoreWebView2ProcessInfoCollection>(infos);
    return S_OK;
  };
}

bool renderer_hung() { return hung; }

bool raise_process_event(const std::string& what, const std::string&) {
  if (what == "hang") {
    start_renderer();
    hung = true;
    record("renderer hung");
    raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  } else if (what == "unhang") {
    hung = false;
    record("renderer answers again");
    renderer_responsive();
  } else {
    return false;
  }
  return true;
}

}  // namespace webview2_double
