// The Win32 toolkit: build, the message loop, the run events, and tasks
// posted from other threads to the event-loop thread.
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "common/os_error.h"
#include "toolkit/win32/platform_win32.h"

namespace quelmar::toolkit {

namespace {

constexpr wchar_t kDispatchClass[] = L"QuelmarDispatch";
// lParam: an owned std::function<void()>*.
constexpr UINT kRunTask = WM_APP + 1;

LRESULT CALLBACK dispatch_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    if (task && *task) (*task)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

Error last_os_error() { return os_error(static_cast<long>(GetLastError())); }

void run_setup(Core& core) {
  if (!core.setup) return;
  auto result = core.setup(AppHandle(core.shared_from_this()));
  if (!result) stop_setup(core, result.error().text);
}

}  // namespace

void destroy_platform(Platform* platform) { delete platform; }

void stop_setup(Core& core, const std::string& text) {
  if (core.on_run_event) core.on_run_event(AppHandle(core.shared_from_this()), RunEvent::Exit);
  std::fprintf(stderr, "Failed to setup app: %s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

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
  claim_single_instance(*platform);
  platform->default_icon = load_default_icon(platform->instance);
  if (auto made = register_window_class(*platform); !made) return made;
  return create_dispatch_window(*platform);
}

void platform_run(Core& core) {
  // The set-up step is the loop's first piece of work.
  platform_post(core, [&core] { run_setup(core); });
  MSG message{};
  int status = 0;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) {
      status = 1;
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (core.on_run_event) core.on_run_event(AppHandle(core.shared_from_this()), RunEvent::Exit);
  std::fflush(stdout);
  std::fflush(stderr);
  // The watcher and reader threads are detached and may still run; end the
  // process without running static destructors under their feet.
  std::_Exit(status);
}

}  // namespace quelmar::toolkit
