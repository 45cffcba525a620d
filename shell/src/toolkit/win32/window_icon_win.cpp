// The application icon, icon group 32512 of the executable, at the system's
// large-icon size.
#include "toolkit/win32/platform_win.h"

namespace quelmar::toolkit {

namespace {
constexpr WORD kApplicationIcon = 32512;

int metric_or_32(int index) {
  const int value = GetSystemMetrics(index);
  return value > 0 ? value : 32;
}
}  // namespace

UniqueIcon load_default_icon(HINSTANCE instance) {
  // Any failure leaves the windows without an icon of their own, silently.
  return UniqueIcon(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kApplicationIcon), IMAGE_ICON,
                                                  metric_or_32(SM_CXICON), metric_or_32(SM_CYICON), 0)));
}

}  // namespace quelmar::toolkit
