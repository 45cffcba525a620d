#pragma once
// The web view inside a window, as the Win32 toolkit uses it. One
// implementation is linked: WebView2 (webview2_win32.cpp, built with the SDK)
// or the recording stand-in (webview_standin_win32.cpp). Event-loop thread
// only. There is no page-to-shell channel: pages cannot call the shell.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "config/config.h"

namespace quelmar::toolkit {

// The origin the shell's own pages are served from, answered from the asset
// table: builtin_address("index.html") is the loader page.
inline constexpr const char* kBuiltinOrigin = "https://quelmar.localhost/";
inline std::string builtin_address(const std::string& relative) { return kBuiltinOrigin + relative; }

struct WebView;
void destroy_web_view(WebView* view);
struct WebViewDeleter {
  void operator()(WebView* view) const { destroy_web_view(view); }
};
using WebViewPtr = std::unique_ptr<WebView, WebViewDeleter>;

// Called when the view fails after creation returned (WebView2 creates its
// parts asynchronously); the text says why.
using WebViewFailed = std::function<void(const std::string& text)>;

// Creates the view filling `parent`'s client area and starts loading
// `first_url`. A failure that is known at once is returned.
Result<WebViewPtr> create_web_view(HWND parent, const Config& config, const std::string& first_url,
                                   WebViewFailed on_failed);

void web_view_fit(WebView& view, const RECT& client_area);
void web_view_navigate(WebView& view, const std::string& url);
// Runs in the document shown when the script's turn comes; results ignored.
void web_view_eval(WebView& view, const std::string& script);
// The window around the view was restored, or was brought to the front.
void web_view_window_restored(WebView& view);
void web_view_window_focused(WebView& view);

}  // namespace quelmar::toolkit
