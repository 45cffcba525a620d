#include "app/main_window.h"

#include <string>

namespace quelmar {

toolkit::WindowConfig main_window_config() {
  return {.label = std::string(kMainWindow),
          .address = "index.html",
          .title = "Quelmar",
          .inner_size = {1180, 820},
          .min_inner_size = {380, 560},
          // The loader page's own background: no flash of another colour
          // before the page paints.
          .background = {0x03, 0x14, 0x1c}};
}

}  // namespace quelmar
