// The recording stand-in for the web view, linked when the build has no
// WebView2 SDK. It renders nothing of a page: it shows the current address as
// plain text filling the window, and appends one line for every request it
// gets to "quelmar-webview.log" beside the executable:
//   navigate <url>      eval <script>      restore      focus
// (line breaks inside a script are written as \n and \r), so tests can see
// what the shell asked of its web view.
#include <cstdio>
#include <filesystem>

#include "common/utf16_win.h"
#include "config/asset_lookup.h"
#include "toolkit/win32/platform_win32.h"

namespace quelmar::toolkit {

struct WebView {
  UniqueWindow text;  // a static control showing the address
  const Config* config = nullptr;
  std::filesystem::path log_path;
};

namespace {

std::filesystem::path log_beside_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).parent_path() / L"quelmar-webview.log";
    }
    path.resize(path.size() * 2);
  }
}

void record(const WebView& view, std::string_view what, std::string_view detail = {}) {
  std::string line(what);
  if (!detail.empty()) line += ' ';
  for (char c : detail) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  // Opened for each line, so that a reader sees every line at once.
  if (FILE* log = _wfopen(view.log_path.c_str(), L"ab")) {
    std::fwrite(line.data(), 1, line.size(), log);
    std::fclose(log);
  }
}

// What a page of the shell's own origin would be answered with.
std::string describe(const WebView& view, const std::string& url) {
  const std::string_view origin(kBuiltinOrigin);
  if (!url.starts_with(origin)) return url;
  std::string_view path = std::string_view(url).substr(origin.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  const Asset* asset = lookup_asset(view.config->assets, path);
  if (!asset) return url + "\r\n(no built-in page)";
  return url + "\r\n(built-in page " + std::string(asset->path) + ", " + std::to_string(asset->bytes.size()) +
         " bytes)";
}

}  // namespace

void destroy_web_view(WebView* view) { delete view; }

Result<WebViewPtr> create_web_view(HWND parent, const Config& config, const std::string& first_url,
                                   WebViewFailed /*on_failed*/) {
  WebViewPtr view(new WebView);
  view->config = &config;
  view->log_path = log_beside_executable();
  HWND text = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0,
                              parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!text) return fail("the web view could not be created");
  view->text.reset(text);
  web_view_navigate(*view, first_url);
  return view;
}

void web_view_fit(WebView& view, const RECT& client_area) {
  MoveWindow(view.text.get(), client_area.left, client_area.top, client_area.right - client_area.left,
             client_area.bottom - client_area.top, TRUE);
}

void web_view_navigate(WebView& view, const std::string& url) {
  record(view, "navigate", url);
  SetWindowTextW(view.text.get(), to_utf16(describe(view, url)).c_str());
}

void web_view_eval(WebView& view, const std::string& script) { record(view, "eval", script); }

void web_view_window_restored(WebView& view) { record(view, "restore"); }

void web_view_window_focused(WebView& view) { record(view, "focus"); }

}  // namespace quelmar::toolkit
