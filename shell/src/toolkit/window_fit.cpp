#include "toolkit/window_fit.h"

#include <algorithm>

namespace quelmar::toolkit {

WindowFit fit_window(LogicalSize content, int own_title_bar, LogicalSize min_window, FreeArea free) {
  WindowFit fit;
  fit.min_content = {min_window.width, std::max(0, min_window.height - own_title_bar)};
  if (free.size.width <= 0 || free.size.height <= 0) {
    fit.content = {std::max(content.width, fit.min_content.width), std::max(content.height, fit.min_content.height)};
    return fit;
  }
  LogicalSize room = free.size;
  // Rather than start maximized: GTK would restore such a window larger
  // than the screen (with its shadow counted as content).
  if (!free.known) {
    room.width -= kPanelRoom;
    room.height -= kPanelRoom;
  }
  fit.content.width = std::max(fit.min_content.width, std::min(content.width, room.width));
  fit.content.height = std::max(fit.min_content.height, std::min(content.height, room.height - own_title_bar));
  return fit;
}

}  // namespace quelmar::toolkit
