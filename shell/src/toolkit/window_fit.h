#pragma once
// The main window's size at start, from its wanted size and the screen's
// free area, decided once for every toolkit that draws its own title bar or
// leaves it to the window manager.
#include "toolkit/logical_size.h"

namespace quelmar::toolkit {

// Room kept for a desktop's panels and docks where the desktop does not say
// what is free (a top bar of 32 px, a panel of 44 to 60 px).
inline constexpr int kPanelRoom = 64;

struct FreeArea {
  LogicalSize size;
  // Whether the desktop told the size (X11's _NET_WORKAREA); Wayland
  // compositors tell clients only the whole monitor.
  bool known = false;
};

struct WindowFit {
  // What the toolkit is asked for below the title bar it draws (or inside
  // the window manager's frame): the menu bar and the page.
  LogicalSize content;
  // The smallest content, so that the whole window, title bar included,
  // is never smaller than the smallest window size.
  LogicalSize min_content;
};

// `content`: the menu bar and the page at their wanted size; `own_title_bar`:
// the height of the title bar the toolkit draws itself (0 where the window
// manager draws the frame and keeps it inside the free area itself).
WindowFit fit_window(LogicalSize content, int own_title_bar, LogicalSize min_window, FreeArea free);

}  // namespace quelmar::toolkit
