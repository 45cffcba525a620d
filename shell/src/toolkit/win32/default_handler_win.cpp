#include "toolkit/win32/default_handler_win.h"

#include <windows.h>
#include <shellapi.h>

#include "common/utf16_win.h"
#include "url/url.h"

namespace quelmar::toolkit {

void open_in_default_handler(std::string_view address) {
  // The serialisation, not the page's text: what was judged is what goes.
  const auto url = parse_url(address);
  if (!url || (url->scheme != "http" && url->scheme != "https" && url->scheme != "mailto")) return;
  const std::wstring target = to_utf16(url->href);
  SHELLEXECUTEINFOW launch{};
  launch.cbSize = sizeof launch;
  launch.fMask = SEE_MASK_FLAG_NO_UI;
  launch.lpVerb = L"open";
  launch.lpFile = target.c_str();
  launch.nShow = SW_SHOWNORMAL;
  ShellExecuteExW(&launch);  // a handler that is missing or fails is the desktop's matter
}

}  // namespace quelmar::toolkit
