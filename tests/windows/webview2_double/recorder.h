#pragma once
// What the double shares between its files: the record of calls, the
// control script a test writes, and work posted to the message loop.
#include <windows.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace webview2_double {

// One line appended to webview2-double.log beside the executable; line
// breaks inside `line` are written as \n and \r.
void record(std::string_view line);
std::string utf8(const wchar_t* text);
// A file beside the executable.
std::wstring beside_executable(const wchar_t* name);

// Runs `task` later from the message loop of the thread that made the
// environment, never inside the call that asks for it.
void post(std::function<void()> task);
// The same, `milliseconds` later at the earliest.
void post_later(UINT milliseconds, std::function<void()> task);

// The test's settings, read from webview2-double.txt beside the executable:
//   controller fail-now | fail-late   CreateCoreWebView2Controller fails
//   controller fail-times <n> <hresult>
//                                     its first <n> completions fail with
//                                     <hresult> (hexadecimal), later ones work
//   controller delay <ms>             the controller is handed over <ms> late
//   view fail                         get_CoreWebView2 fails
//   navigation fail <uri>             <uri> is unreachable: its navigations show
//                                     the error document and complete with
//                                     CANNOT_CONNECT
//   navigation slow <uri>             the response for <uri> comes 3 s late
//   navigation delay <ms>|held <uri>  the response for <uri> comes <ms> late, or
//                                     only on "raise respond <uri>" (a file
//                                     for an answer only <ms> late)
//   navigation redirect <uri> <to>    the server sends navigations to <uri> on to <to>
//   navigation start-late <uri>       navigations to <uri> start (NavigationStarting)
//                                     only once the one in progress has completed
//   navigation download <uri> <name> [slow]
//                                     the server answers <uri> with a file: a
//                                     navigation to it becomes a download named
//                                     <name> (downloads.cpp); slow, 16 s long
//   navigation asks-to-leave <uri>    the document of <uri> has a `beforeunload`
//                                     handler that asks: every navigation away
//                                     from it first raises the leave question
//                                     (script_dialogs.cpp) and starts only when
//                                     it was accepted (the one in progress is
//                                     cancelled; one asked for meanwhile takes
//                                     the answer); a hung renderer never answers
//   script hold                       scripts run only on "raise run-scripts"
//   navigation unfinished <uri>       the document of <uri> never finishes loading
//                                     (an image that never ends): DOMContentLoaded,
//                                     never NavigationCompleted
// and what a page, a person or the runtime does, each once, when its line
// appears (the file is polled while the program runs), as "raise <what>":
//   window.open <uri>                   a script's window.open, no user gesture
//   new-window user|script <uri>        a link with a target / window.open
//   navigate new|reload|back user|script [<uri>]
//                                       a navigation of the page (a link, a
//                                       dropped file, reload, history); the
//                                       page shown when no <uri>
//   frame-navigate <uri>                a frame's navigation
//   external user|script <uri>          LaunchingExternalUriScheme
//   click-opens <uri> <uri>...          one click: NewWindowRequested for each,
//                                       user-initiated (a link with a target
//                                       whose handler calls window.open too)
//   double-click-opens <uri>            a link with a target double-clicked:
//                                       NewWindowRequested twice, 150 ms apart
//   download <uri> <suggested name>     DownloadStarting; if not cancelled, the
//                                       file is written over time where the
//                                       shell says (downloads.cpp)
//   download-short <uri> <name>         the same, its server closing after the
//                                       first bytes: complete all the same
//   download-stall <uri> <name>         the same, stalling after the first bytes
//   download-go-on                      stalled downloads go on to their end
//   download-interrupt <reason number>  downloads transferring are interrupted
//   download-user-cancel                the user cancels them in the runtime's list
//   basic-auth <uri> | server-certificate-error <uri> | client-certificate <host>
//   context-menu page|link|editable|misspelt
//                                       the runtime's menu for that target
//   key <virtual key> [ctrl] [shift] [alt] [repeat <n>]
//                                       the key pressed, auto-repeated <n>
//                                       times and released (keys.cpp)
//   web-message <text> | web-message-json <json>
//                                       the document's script posts <text> (or
//                                       a value of that JSON) with
//                                       chrome.webview.postMessage (keys.cpp)
//   wheel-zoom <factor>                 Ctrl+wheel: the runtime's own zoom
//   fullscreen 1|0                      a page enters / leaves fullscreen
//   permission <kind number> [user|script] [<origin>]
//                                       the page shown (or content of <origin>)
//                                       asks for a permission (permissions.cpp)
//   notification <title>|<body>[|<tag>[|silent]]
//                                       the page shown makes a Notification
//   notification-close <n>              the page calls close() on its <n>th
//                                       notification, from 1 (notifications.cpp)
//   process-failed <kind number>        (process-failed 0, the browser
//                                       process, closes the view; 2, an
//                                       unresponsive renderer, comes again
//                                       every 3 s until "raise responsive"
//                                       or a new document)
//   script-dialog alert|confirm|prompt|beforeunload <message>[|<default text>]
//                                       a page's dialog (script_dialogs.cpp)
//   popup-navigate <uri>                the page sends the window it was given
//                                       (NewWindow) to <uri> (new_windows.cpp)
//   in-popup <what> <argument>          any of these in the window the page
//                                       was given instead of its own page
//   hang | unhang                       the page's renderer stops answering /
//                                       answers again (processes.cpp)
//   respond <uri>                       held navigations to <uri> get their response
//   run-scripts                         held scripts run; scripts are held no longer
struct Settings {
  bool controller_fails_now = false;
  bool controller_fails_late = false;
  int controller_failures = 0;
  HRESULT controller_failure = E_FAIL;
  int controller_delay = 0;  // milliseconds
  bool view_fails = false;
  std::set<std::wstring> failing_navigations;
  std::set<std::wstring> slow_navigations;
  std::map<std::wstring, int> navigation_delays;  // milliseconds; -1 held
  std::set<std::wstring> late_starts;
  std::set<std::wstring> unfinished_navigations;  // their load never ends
  std::set<std::wstring> leave_questions;
  std::map<std::wstring, std::wstring> redirects;
  struct File {
    std::wstring name;
    bool slow = false;
  };
  std::map<std::wstring, File> download_navigations;
  bool scripts_held = false;
};
const Settings& settings();

// Starts reading the control file on this thread (polled from a timer);
// `raise` gets each "raise" line's words after "raise".
void start_control(std::function<void(const std::string& what, const std::string& argument)> raise);

}  // namespace webview2_double
