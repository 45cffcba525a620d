// The Win32 toolkit: build, the message loop, and tasks posted from other
// threads to the event-loop thread.
#include <functional>

#include "common/os_error.h"
#include "toolkit/win32/notes_win.h"
#include "toolkit/win32/platform_win.h"

namespace quelmar::toolkit {

namespace {

// Sets up the Win32 state and runs its message loop, which also carries work from other threads.
// platform_post sends a task as a heap pointer in a kRunTask message, and dispatch_procedure runs
// it on the thread that created the dispatch window. platform_build creates that window last and
// must succeed before anything is posted, including the set-up step platform_run_loop queues.
constexpr wchar_t kDispatchClass[] = L"QuelmarDispatch";
// lParam: an owned std::function<void()>*.
constexpr UINT kRunTask = WM_APP + 1;

LRESULT CALLBACK dispatch_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    // Takes back the ownership platform_post released, so the task is freed once it has run, or if
    // it is empty.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    if (task && *task) (*task)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void destroy_platform(Platform* platform) { delete platform; }

Result<void> create_dispatch_window(Platform& platform) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = dispatch_procedure;
  window_class.hInstance = platform.instance;
  window_class.lpszClassName = kDispatchClass;
  if (!RegisterClassExW(&window_class)) return std::unexpected(last_os_error());
  // Message-only: never shown, never found by a window search.
  HWND window = CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                platform.instance, nullptr);
  if (!window) return std::unexpected(last_os_error());
  platform.dispatch_window.reset(window);
  return {};
}

void platform_post(Core& core, std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  // Once posted, the pointer belongs to dispatch_procedure; when posting fails it is still ours,
  // and the task is dropped without running.
  if (!PostMessageW(core.platform->dispatch_window.get(), kRunTask, 0, reinterpret_cast<LPARAM>(owned))) {
    delete owned;
  }
}

Result<void> platform_build(Core& core) {
  auto* platform = new Platform;
  core.platform.reset(platform);
  platform->core = &core;
  platform->instance = GetModuleHandleW(nullptr);
  declare_dpi_awareness();
  // Reads the identifier through platform->core and creates a window with platform->instance, so
  // both are set by now and DPI awareness is already declared.
  claim_single_instance(*platform);
  platform->default_icon = load_default_icon(platform->instance);
  if (auto made = register_window_class(*platform); !made) return made;
  if (auto made = register_note_class(platform->instance); !made) return made;
  return create_dispatch_window(*platform);
}

int platform_run_loop(Core& core) {
  watch_console_end(core);
  // The set-up step is the loop's first piece of work.
  platform_post(core, [&core] { run_setup_step(core); });
  MSG message{};
  int status = 0;
  for (;;) {
    // GetMessageW has three outcomes: 0 for WM_QUIT, -1 for an error, anything else a message.
    // PostQuitMessage(0) thus ends the loop with status 0, an error with 1.
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) {
      status = 1;
      break;
    }
    // A key the note takes is neither translated nor dispatched, so no window sees it.
    if (take_note_key(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return status;
}

}  // namespace quelmar::toolkit
