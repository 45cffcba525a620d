#pragma once
// The web view inside a window, as the Win32 toolkit uses it: Microsoft Edge
// WebView2 (webview2_win.cpp). Event-loop thread only. There is no
// page-to-shell channel: pages cannot call the shell.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/config.h"
#include "pages/window_close.h"
#include "toolkit/note.h"
#include "toolkit/toolkit.h"

namespace quelmar::toolkit {

// The origin the shell's own pages are served from, answered from the asset
// table: builtin_address("index.html") is the loader page.
inline constexpr std::string_view kBuiltinOrigin = "https://quelmar.localhost/";

struct WebView;
void destroy_web_view(WebView* view);
struct WebViewDeleter {
  void operator()(WebView* view) const { destroy_web_view(view); }
};
using WebViewPtr = std::unique_ptr<WebView, WebViewDeleter>;

// What the view asks of the window and the application around it.
struct WebViewHooks {
  // The view failed after creation returned (WebView2 makes its parts
  // asynchronously), once the user has been told in a message box; the text
  // says why. The program cannot go on without its view.
  std::function<void(const std::string& text)> on_failed;
  // The window's note over the page (what became of a page whose renderer
  // ended); shown and announced by the window.
  std::function<void(Note)> on_note;
  // A page entered (true) or left (false) fullscreen.
  std::function<void(bool)> on_fullscreen;
  // The engine's address, whose origin may save downloads; empty before it
  // is known.
  std::function<std::string()> trusted_origin;
  // The view's own page (not a frame's) could not reach its server; the
  // address asked for. The runtime's error page is shown by then.
  std::function<void(const std::string& address)> on_unreachable;
  // What became of the window's close as the page was asked: its leave
  // question is up, the user stayed. (That the page may be left comes as
  // kWebViewLeaveMessage, outside the runtime's handler.)
  std::function<void(pages::CloseEvent)> on_close_answer;
  // Restores, raises and focuses the window, as a second start does (a
  // click on the app's notification).
  std::function<void()> on_bring_forward;
};

// Creates the view filling `parent`'s client area, painted `background`
// under the loader page and until the first page after it has been shown,
// and starts loading `first_url`. A failure known at once has been told to
// the user in a message box and is returned.
Result<WebViewPtr> create_web_view(HWND parent, const Config& config, const std::string& first_url,
                                   Colour background, WebViewHooks hooks);

// Posted to the parent window when the view failed inside one of the
// runtime's handlers; its window procedure then calls web_view_tell_failure,
// which shows the message box and calls on_failed.
inline constexpr UINT kWebViewFailedMessage = WM_APP + 2;
void web_view_tell_failure(WebView& view);

// Posted to the parent window when a page asked for a dialog (alert,
// confirm, prompt, the leave-page question): shown by web_view_show_dialogs
// from its window procedure, after the runtime's handler has returned.
inline constexpr UINT kWebViewScriptDialogMessage = WM_APP + 3;
void web_view_show_dialogs(WebView& view);

// Asks the page whether it may be left, as a navigation away does: a page
// whose `beforeunload` handler asks gets the leave question. The parent is
// posted kWebViewLeaveMessage once it may be left; nothing comes when the
// user stays or the page does not answer. A page whose successor is on its
// way (its navigation has started, its document not yet come) agreed to be
// left as that navigation started: it is not asked again, and the load is
// not cancelled for a question.
inline constexpr UINT kWebViewLeaveMessage = WM_APP + 4;
void web_view_ask_to_leave(WebView& view);

void web_view_fit(WebView& view, const RECT& client_area);
// Whether the view renders: not while its window is minimised.
void web_view_show(WebView& view, bool visible);
// Scripts waiting for the page being loaded are dropped: they were meant
// for the page this navigation replaces. Unless `now`, the page waits (the
// window's close is asking the page or the user), scripts meant for it
// with it, until web_view_load_waiting, which loads it once the runtime has
// the page's answer (the user stayed).
void web_view_navigate(WebView& view, const std::string& url, bool now);
void web_view_load_waiting(WebView& view);
// Runs once the page being loaded has finished, else at once; a script that
// does not run to its end (null result: lost with its document, or run where
// the page had no place for it) runs again once the next page has loaded.
// Scripts must have a value.
void web_view_eval(WebView& view, const std::string& script);
// The window around the view moved (or was restored); it was activated.
void web_view_window_moved(WebView& view);
void web_view_focus(WebView& view);

}  // namespace quelmar::toolkit
