// The main window's size: the web view gets its logical size, the menu bar
// comes on top of it, and the window asks for no more than the monitor's work
// area (never below its minimum size).
#include <dirent.h>

#include <algorithm>

#include "toolkit/gtk/platform_gtk.h"
#include "toolkit/render_mode.h"

namespace quelmar::toolkit {

namespace {

void find_menu_bar(GtkWidget* widget, gpointer data) {
  if (GTK_IS_MENU_BAR(widget)) *static_cast<GtkWidget**>(data) = widget;
}

// The application window's menu bar is one of its internal children, made
// when the window joins the application as it is realized.
int menu_bar_height(GtkWindow* window) {
  gtk_widget_realize(GTK_WIDGET(window));
  GtkWidget* bar = nullptr;
  gtk_container_forall(GTK_CONTAINER(window), find_menu_bar, &bar);
  if (!bar) return 0;
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(bar, &minimum, &natural);
  return natural;
}

bool work_area_of(GdkDisplay* display, GdkRectangle* area) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  gdk_monitor_get_workarea(monitor, area);
  return area->width > 0 && area->height > 0;
}

}  // namespace

void fit_window_to_work_area(GtkWindow* window, LogicalSize view_size, LogicalSize min_size) {
  int width = view_size.width;
  int height = view_size.height + menu_bar_height(window);
  GdkRectangle area{};
  // The window manager adds the frame and keeps the new window, frame and
  // title bar included, inside the work area (openbox shrinks and moves one
  // that does not fit); asking for no more than the work area keeps its
  // choice close to ours.
  if (work_area_of(gtk_widget_get_display(GTK_WIDGET(window)), &area)) {
    width = std::max(min_size.width, std::min(width, area.width));
    height = std::max(min_size.height, std::min(height, area.height));
  }
  gtk_window_set_default_size(window, width, height);
  GdkGeometry hints{};
  hints.min_width = min_size.width;
  hints.min_height = min_size.height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

bool paint_without_compositing() {
  std::vector<std::string> names;
  if (DIR* folder = opendir("/dev/dri")) {
    while (const dirent* entry = readdir(folder)) names.emplace_back(entry->d_name);
    closedir(folder);
  }
  // Without a GPU, compositing doubled the memory of the whole process tree,
  // made the first paint about 30 % later and tripled the CPU while the
  // loader's ring turns. Pages that rely on GL (WebGL, heavy 3D transforms)
  // may render less well there. With a GPU, WebKit's own choice stands.
  return software_rendering_only(names);
}

}  // namespace quelmar::toolkit
