/*
 * Tests fit_window, which shrinks a wanted content size to the free area less the title bar, but
 * not below the smallest window. It returns the content size and the smallest content size
 * together, and the two tests check one each.
 */
#include "toolkit/window_fit.h"

#include <gtest/gtest.h>

namespace quelmar::toolkit {
namespace {

// The page's 1180x820 with a 26 px menu bar; the smallest window 380x560.
constexpr LogicalSize kWanted{1180, 846};
constexpr LogicalSize kSmallest{380, 560};

TEST(WindowFit, TheWholeWindowFitsTheFreeAreaTitleBarIncluded) {
  struct Case {
    const char* what;
    int title_bar;
    FreeArea free;
    LogicalSize content;
  };
  // Where the area is only the monitor's, 64 px are kept free in each direction: 768 - 37 - 64 =
  // 667 high, and 1200 - 64 = 1136 wide. A zero-sized area counts as unknown and leaves the wanted
  // size as it is.
  const Case cases[] = {
      {"X11, room enough", 0, {{1600, 1000}, true}, {1180, 846}},
      {"X11, the window manager's frame is its own", 0, {{1024, 700}, true}, {1024, 700}},
      {"X11 with GTK's title bar", 37, {{1024, 700}, true}, {1024, 663}},
      {"a work area smaller than the smallest window", 37, {{300, 400}, true}, {380, 523}},
      // Wayland: only the monitor is known, so panels get room of their own.
      {"Wayland, room enough", 37, {{1920, 1080}, false}, {1180, 846}},
      {"Wayland, 1366x768: room for a panel", 37, {{1366, 768}, false}, {1180, 667}},
      {"Wayland, fits the monitor but not with a panel", 37, {{1366, 900}, false}, {1180, 799}},
      {"Wayland, too narrow", 0, {{1200, 1200}, false}, {1136, 846}},
      {"no monitor", 37, {{0, 0}, false}, {1180, 846}},
  };
  for (const Case& c : cases) {
    const WindowFit fit = fit_window(kWanted, c.title_bar, kSmallest, c.free);
    EXPECT_EQ(fit.content.width, c.content.width) << c.what;
    EXPECT_EQ(fit.content.height, c.content.height) << c.what;
  }
}

// The smallest size is for the whole window, so the title bar comes off its height, 560 - 37 =
// 523, and not off its width.
TEST(WindowFit, TheSmallestWindowCountsTheTitleBarTheToolkitDraws) {
  EXPECT_EQ(fit_window(kWanted, 0, kSmallest, {{1600, 1000}, true}).min_content.height, 560);
  EXPECT_EQ(fit_window(kWanted, 37, kSmallest, {{1366, 768}, false}).min_content.height, 523);
  EXPECT_EQ(fit_window(kWanted, 37, kSmallest, {{1366, 768}, false}).min_content.width, 380);
}

}  // namespace
}  // namespace quelmar::toolkit
