// Log-off and shutdown end the shell as closing its window does: the exit
// event stops the engine with its grace period before the system may end
// the process.
#include <atomic>

#include "toolkit/win32/platform_win.h"

namespace quelmar::toolkit {

namespace {

std::atomic<Core*> console_core = nullptr;

// The system ends the process a few seconds after a close, log-off or
// shutdown handler returns; the exit needs its grace period and a little more.
constexpr DWORD kConsoleExitWait = 4000;

// Runs on a thread the system starts for the event: the loop is asked to
// end, and its own exit stops the engine and ends the process under us.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  Core* core = console_core.load();
  if (!core) return FALSE;
  platform_post(*core, [] { PostQuitMessage(0); });
  Sleep(kConsoleExitWait);
  return TRUE;
}

}  // namespace

bool answer_session_end(Core& core, UINT message, WPARAM wparam, LRESULT& result) {
  if (message == WM_QUERYENDSESSION) {
    result = TRUE;  // nothing holds a log-off back
    return true;
  }
  if (message != WM_ENDSESSION) return false;
  // After this message returns the process may end at any moment, so the
  // exit runs here, to its end.
  if (wparam) finish_run(core, 0);
  result = 0;
  return true;
}

void watch_console_end(Core& core) {
  console_core.store(&core);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace quelmar::toolkit
