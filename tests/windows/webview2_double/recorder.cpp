/*
 * Appends lines to a log beside the executable, turns lines of a control file into settings or
 * raised events, and runs work from the message loop. All three share one Control object made on
 * first use. start_control stores the raise callback, polls once and sets a timer; each poll hands
 * complete new lines to act_on, which changes Settings or posts a raise. Posted and delayed tasks
 * wait in Control until a message-only window gets their message or timer. That window belongs to
 * the thread that first needs it, which has to pump messages for them to run.
 */
#include "recorder.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <sstream>

#include "strictness.h"

namespace webview2_double {

namespace {

constexpr wchar_t kPostClass[] = L"WebView2DoublePost";
constexpr UINT kRunTask = WM_APP + 7;
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMilliseconds = 50;

struct Control {
  Settings settings;
  std::size_t consumed = 0;  // bytes of the control file already acted on
  std::function<void(const std::string&, const std::string&)> raise;
  HWND window = nullptr;
  // A kRunTask message names no task: it runs whatever is at the front here, so every queued task
  // needs one message.
  std::deque<std::function<void()>> tasks;
  std::map<UINT_PTR, std::function<void()>> later;  // by timer id
  UINT_PTR next_timer = 100;
};

Control& control() {
  static Control instance;
  return instance;
}

void act_on(const std::string& line) {
  std::istringstream words(line);
  std::string verb, what, argument;
  words >> verb >> what;
  std::getline(words >> std::ws, argument);
  Settings& settings = control().settings;
  if (verb == "controller" && what == "fail-now") settings.controller_fails_now = true;
  if (verb == "controller" && what == "fail-late") settings.controller_fails_late = true;
  if (verb == "controller" && what == "fail-times") {
    std::istringstream numbers(argument);
    unsigned long failure = 0;
    // The count is read as decimal before std::hex applies to the code. "2 80070005" gives 2 and
    // 0x80070005, read as unsigned because it exceeds the largest positive HRESULT.
    numbers >> settings.controller_failures >> std::hex >> failure;
    settings.controller_failure = static_cast<HRESULT>(failure);
  }
  if (verb == "controller" && what == "delay") settings.controller_delay = std::atoi(argument.c_str());
  if (verb == "view" && what == "fail") settings.view_fails = true;
  if (verb == "navigation" && what == "fail") {
    settings.failing_navigations.insert(std::wstring(argument.begin(), argument.end()));
  }
  if (verb == "navigation" && what == "slow") {
    settings.slow_navigations.insert(std::wstring(argument.begin(), argument.end()));
  }
  if (verb == "navigation" && what == "delay") {  // <ms>|held <uri>
    std::istringstream rest(argument);
    std::string delay, uri;
    rest >> delay >> uri;
    settings.navigation_delays[std::wstring(uri.begin(), uri.end())] = delay == "held" ? -1 : std::atoi(delay.c_str());
  }
  if (verb == "navigation" && what == "redirect") {  // <uri> <to>
    std::istringstream rest(argument);
    std::string from, to;
    rest >> from >> to;
    settings.redirects[std::wstring(from.begin(), from.end())] = std::wstring(to.begin(), to.end());
  }
  if (verb == "navigation" && what == "download") {  // <uri> <name> [slow]
    std::istringstream rest(argument);
    std::string uri, name, pace;
    rest >> uri >> name >> pace;
    settings.download_navigations[std::wstring(uri.begin(), uri.end())] = {std::wstring(name.begin(), name.end()),
                                                                           pace == "slow"};
  }
  if (verb == "navigation" && what == "unfinished") {
    settings.unfinished_navigations.insert(std::wstring(argument.begin(), argument.end()));
  }
  if (verb == "navigation" && what == "start-late") {
    settings.late_starts.insert(std::wstring(argument.begin(), argument.end()));
  }
  if (verb == "navigation" && what == "asks-to-leave") {
    settings.leave_questions.insert(std::wstring(argument.begin(), argument.end()));
  }
  if (verb == "script" && what == "hold") settings.scripts_held = true;
  if (verb == "raise" && control().raise) {
    record("control raise " + what + (argument.empty() ? "" : " " + argument));
    // Through the message loop, as the runtime raises events, so that a
    // handler's message loop shows as one inside a delivery (strictness.h).
    post([what, argument] { control().raise(what, argument); });
  }
}

// Acts on the complete lines added since the last poll.
void poll() {
  FILE* file = _wfopen(beside_executable(L"webview2-double.txt").c_str(), L"rb");
  if (!file) return;
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  std::fclose(file);
  // Only text up to a line feed is taken; a line still being written stays for a later poll. With
  // "view fail\nscr" in the file, consumed becomes 10 and "scr" waits. The offset counts from the
  // file's start, so the file has to grow by appending.
  for (std::size_t end; (end = text.find('\n', control().consumed)) != std::string::npos;) {
    std::string line = text.substr(control().consumed, end - control().consumed);
    control().consumed = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) act_on(line);
  }
}

// A task or a delayed task asked for inside a delivery waits for it to
// end; a poll is simply skipped (the timer comes again).
void hold_back(Delivery& delivery, UINT message, WPARAM timer) {
  if (message == WM_TIMER && timer != kPollTimer) {
    // A delayed task becomes an ordinary queued one: its timer is stopped, and a kRunTask message
    // posted on release will run it. A held-back kRunTask needs no such move, since its task is
    // still in `tasks`.
    KillTimer(control().window, timer);
    auto found = control().later.find(timer);
    if (found == control().later.end()) return;
    control().tasks.push_back(std::move(found->second));
    control().later.erase(found);
  } else if (message == WM_TIMER) {
    return;
  }
  delivery.hold_back();
}

LRESULT CALLBACK post_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kRunTask && message != WM_TIMER) return DefWindowProcW(window, message, wparam, lparam);
  Delivery delivery;
  if (delivery.nested()) {
    hold_back(delivery, message, wparam);
    return 0;
  }
  if (message == kRunTask && !control().tasks.empty()) {
    // The task leaves the queue before it runs, since it may post others or pump messages itself,
    // and a later message must not find it again.
    auto task = std::move(control().tasks.front());
    control().tasks.pop_front();
    task();
    return 0;
  }
  if (message == WM_TIMER && wparam == kPollTimer) {
    poll();
    return 0;
  }
  if (message == WM_TIMER) {
    // SetTimer repeats until killed, while a delayed task runs once. A timer message whose id is
    // no longer in `later` does nothing.
    KillTimer(window, wparam);
    auto found = control().later.find(wparam);
    if (found != control().later.end()) {
      auto task = std::move(found->second);
      control().later.erase(found);
      task();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND post_window() {
  if (control().window) return control().window;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = post_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kPostClass;
  RegisterClassExW(&window_class);
  // A message held back is used up while its task stays queued, so as many new messages are posted
  // as were counted.
  set_release_held_back([](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) PostMessageW(control().window, kRunTask, 0, 0);
  });
  control().window = CreateWindowExW(0, kPostClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  return control().window;
}

}  // namespace

std::wstring beside_executable(const wchar_t* name) {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

std::string utf8(const wchar_t* text) {
  if (!text) return "(null)";
  // With length -1 the size includes the terminating null: L"ab" needs 3, so the string gets 2
  // characters. An empty text needs 1 and skips the second call; a failure gives 0 and an empty
  // string.
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(needed > 0 ? needed - 1 : 0, '\0');
  if (needed > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
  return out;
}

void record(std::string_view line) {
  std::string text;
  for (char c : line) {
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else {
      text += c;
    }
  }
  text += '\n';
  // Opened for each line, so that a reader sees every line at once.
  if (FILE* log = _wfopen(beside_executable(L"webview2-double.log").c_str(), L"ab")) {
    std::fwrite(text.data(), 1, text.size(), log);
    std::fclose(log);
  }
}

void post(std::function<void()> task) {
  control().tasks.push_back(std::move(task));
  PostMessageW(post_window(), kRunTask, 0, 0);
}

void post_later(UINT milliseconds, std::function<void()> task) {
  const UINT_PTR id = control().next_timer++;
  control().later.emplace(id, std::move(task));
  SetTimer(post_window(), id, milliseconds, nullptr);
}

const Settings& settings() { return control().settings; }

void start_control(std::function<void(const std::string&, const std::string&)> raise) {
  // Set before the first poll, because act_on drops a raise line while there is no callback, and
  // its bytes are already counted as consumed.
  control().raise = std::move(raise);
  poll();  // the settings apply from the start
  SetTimer(post_window(), kPollTimer, kPollMilliseconds, nullptr);
}

}  // namespace webview2_double
