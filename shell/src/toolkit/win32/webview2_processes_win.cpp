// The runtime's renderer processes, as far as the shell ends them: a page
// whose renderer hangs is brought back only by ending that process (a
// navigation would wait on it), which the runtime then reports as ended.
#include "common/owned_handle_win.h"
#include "toolkit/win32/webview2_state_win.h"

namespace quelmar::toolkit {

using Microsoft::WRL::ComPtr;

bool end_renderers(WebViewState& state) {
  // Runtimes without the list cannot say which processes render.
  auto environment = query_interface<ICoreWebView2Environment8>(state.environment.Get(), IID_ICoreWebView2Environment8);
  ComPtr<ICoreWebView2ProcessInfoCollection> infos;
  UINT32 count = 0;
  if (!environment || FAILED(environment->GetProcessInfos(&infos)) || !infos || FAILED(infos->get_Count(&count))) {
    return false;
  }
  // The window has one view, so every renderer of its environment is its
  // own: the main frame's and those of its frames, loaded afresh anyway.
  bool ended = false;
  for (UINT32 index = 0; index < count; ++index) {
    ComPtr<ICoreWebView2ProcessInfo> info;
    COREWEBVIEW2_PROCESS_KIND kind{};
    INT32 id = 0;
    if (FAILED(infos->GetValueAtIndex(index, &info)) || !info || FAILED(info->get_Kind(&kind)) ||
        kind != COREWEBVIEW2_PROCESS_KIND_RENDERER || FAILED(info->get_ProcessId(&id))) {
      continue;
    }
    const OwnedHandle process = own_handle(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id)));
    if (process.valid() && TerminateProcess(as_handle(process), 1)) ended = true;
  }
  return ended;
}

}  // namespace quelmar::toolkit
