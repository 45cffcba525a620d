// One instance per logon: a named mutex marks the first instance, whose
// hidden top-level window receives the second start's working folder and
// arguments in a WM_COPYDATA message and answers 1 (2 when the payload is
// larger than any hand-over, refused unread). Both are held until the
// exit has stopped the engine; from the moment the exit begins the window
// answers 0 ("exiting, try again"). A second start tries again, for up to the
// hand-over's 10 s, on anything but 1 or 2: no answer because the window went
// away, no window while the mutex is still held, or 0; once the old instance
// has given the mutex up it becomes the first instance itself. So a start is
// never lost to an instance on its way out, and two engines never run at
// once.
#include "toolkit/win32/platform_win.h"

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "common/owned_handle_win.h"
#include "common/utf16_win.h"
#include "toolkit/handover.h"
#include "toolkit/single_instance_limits.h"

namespace quelmar::toolkit {

namespace {

// The message window's answers to a hand-over.
constexpr LRESULT kAnswerExiting = 0;  // try again: this instance is going away
constexpr LRESULT kAnswerTaken = 1;
constexpr LRESULT kAnswerRefused = 2;  // larger than a hand-over can be

struct Names {
  std::wstring mutex;
  std::wstring window_class;
  std::wstring window_title;
};

Names names_for(std::string_view identifier) {
  const std::wstring base = to_utf16(identifier);
  return {base + L"-sim", base + L"-sic", base + L"-siw"};
}

std::string working_folder() {
  std::wstring folder;
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  while (needed > 0) {
    folder.resize(needed);
    const DWORD length = GetCurrentDirectoryW(needed, folder.data());
    if (length < needed) {
      folder.resize(length);
      return to_utf8(folder);
    }
    needed = length;  // it grew meanwhile: try again with its new size
  }
  return {};
}

std::vector<std::string> own_arguments() {
  int count = 0;
  UniqueLocal<wchar_t*> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> args;
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.push_back(to_utf8(argv.get()[i]));
  return args;
}

// Looks for the running instance's message window for about a second and
// hands over to it: true once its procedure has taken the hand-over or
// refused it for good.
bool hand_over(const Names& names, std::chrono::steady_clock::time_point deadline) {
  HWND target = nullptr;
  for (int attempt = 0; attempt < kFindAttempts && std::chrono::steady_clock::now() < deadline; ++attempt) {
    target = FindWindowW(names.window_class.c_str(), names.window_title.c_str());
    if (target) break;
    Sleep(static_cast<DWORD>(kFindPause.count()));
  }
  if (!target) return false;
  // The running instance may then bring its window to the front.
  DWORD owner = 0;
  GetWindowThreadProcessId(target, &owner);
  if (owner) AllowSetForegroundWindow(owner);
  const std::string payload = encode_handover({.working_folder = working_folder(), .args = own_arguments()});
  COPYDATASTRUCT data{kHandoverKind, static_cast<DWORD>(payload.size()), const_cast<char*>(payload.data())};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  DWORD_PTR answer = 0;
  return SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                             static_cast<UINT>(std::max<std::int64_t>(left.count(), 1)), &answer) != 0 &&
         (answer == kAnswerTaken || answer == kAnswerRefused);
}

// The instance mutex, owned, once this start is the first instance. A second
// start hands over and ends the process inside, or ends it when the time is
// up.
OwnedHandle become_first_instance(const Names& names) {
  const auto deadline = std::chrono::steady_clock::now() + kHandOverBound;
  for (;;) {
    OwnedHandle mutex = own_handle(CreateMutexW(nullptr, TRUE, names.mutex.c_str()));
    // Any other failure to create the mutex counts as a first instance.
    if (!mutex.valid() || GetLastError() != ERROR_ALREADY_EXISTS) return mutex;
    mutex.reset();
    if (hand_over(names, deadline) || std::chrono::steady_clock::now() >= deadline) end_second_start();
    Sleep(static_cast<DWORD>(kFindPause.count()));
  }
}

LRESULT CALLBACK message_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message != WM_COPYDATA) return DefWindowProcW(window, message, wparam, lparam);

  // The data comes from another process: trust nothing but cbData bytes.
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  auto* platform = reinterpret_cast<Platform*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!data || !platform) return 1;
  const std::string_view payload = data->lpData && data->cbData
                                       ? std::string_view(static_cast<const char*>(data->lpData), data->cbData)
                                       : std::string_view();
  // Refused unread, and answered so that a sender stops rather than tries
  // again.
  if (!handover_within_limits(data->dwData, payload)) return kAnswerRefused;
  Core& core = *platform->core;
  // Going away: the second start tries again and becomes the next instance.
  if (core.exit_begun) return kAnswerExiting;
  auto handover = decode_handover(data->dwData, payload);
  if (handover && core.on_second_start) {
    core.on_second_start(AppHandle(core.shared_from_this()), std::move(handover->args),
                         std::move(handover->working_folder));
  }
  return kAnswerTaken;
}

// A top-level window, so that a search by class and title finds it, which
// takes no space, no focus, no task-bar button and no mouse input.
HWND create_message_window(Platform& platform, const Names& names) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = message_window_procedure;
  window_class.hInstance = platform.instance;
  window_class.lpszClassName = names.window_class.c_str();
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                                names.window_class.c_str(), names.window_title.c_str(), 0, 0, 0, 0, 0,
                                nullptr, nullptr, platform.instance, &platform);
  if (window) SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP | WS_VISIBLE);
  return window;
}

}  // namespace

void claim_single_instance(Platform& platform) {
  const Names names = names_for(platform.core->config->identity.identifier);
  platform.instance_mutex = become_first_instance(names);
  platform.instance_window.reset(create_message_window(platform, names));
}

}  // namespace quelmar::toolkit

namespace quelmar::toolkit {

void platform_exit_begun(Core&) {}  // the message window answers 0 from now on

void platform_release_single_instance(Core& core) {
  Platform& platform = *core.platform;
  // The mutex first: a start whose hand-over fails as the window goes finds
  // it free at once.
  if (platform.instance_mutex.valid()) ReleaseMutex(as_handle(platform.instance_mutex));
  platform.instance_mutex.reset();
  platform.instance_window.reset();
}

}  // namespace quelmar::toolkit
