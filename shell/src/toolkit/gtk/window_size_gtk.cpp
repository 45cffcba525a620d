// The main window's size: the web view gets its logical size, the menu bar
// comes on top of it, and the whole window, frame included, stays inside the
// monitor's work area (never below its minimum size).
#include <dirent.h>

#include <algorithm>

#include "toolkit/gtk/platform_gtk.h"
#include "toolkit/render_mode.h"

namespace quelmar::toolkit {

namespace {

struct SizeContext {
  GtkWidget* view;
  LogicalSize view_size;
  LogicalSize min_size;
};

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

bool work_area_of(GdkDisplay* display, GdkWindow* window, GdkRectangle* area) {
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  gdk_monitor_get_workarea(monitor, area);
  return area->width > 0 && area->height > 0;
}

// Once the window manager has framed the window, the frame is known: a
// window that does not fit with it is made smaller and moved inside.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  const SizeContext size = *static_cast<SizeContext*>(data);
  const SizeContext* context = &size;
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_map), data);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkRectangle area{}, frame{};
  if (!gdk_window || !work_area_of(gtk_widget_get_display(widget), gdk_window, &area)) return FALSE;
  gdk_window_get_frame_extents(gdk_window, &frame);
  const int client_width = gdk_window_get_width(gdk_window);
  const int client_height = gdk_window_get_height(gdk_window);
  const int extra_width = std::max(0, frame.width - client_width);
  const int extra_height = std::max(0, frame.height - client_height);
  const int width = std::max(context->min_size.width, std::min(client_width, area.width - extra_width));
  const int height = std::max(context->min_size.height, std::min(client_height, area.height - extra_height));
  if (width != client_width || height != client_height) gtk_window_resize(GTK_WINDOW(widget), width, height);
  const int x = std::clamp(frame.x, area.x, std::max(area.x, area.x + area.width - width - extra_width));
  const int y = std::clamp(frame.y, area.y, std::max(area.y, area.y + area.height - height - extra_height));
  if (x != frame.x || y != frame.y) gtk_window_move(GTK_WINDOW(widget), x, y);
  return FALSE;
}

}  // namespace

void fit_window_to_work_area(GtkWindow* window, GtkWidget* view, LogicalSize view_size, LogicalSize min_size) {
  int width = view_size.width;
  int height = view_size.height + menu_bar_height(window);
  GdkRectangle area{};
  if (work_area_of(gtk_widget_get_display(GTK_WIDGET(window)), nullptr, &area)) {
    width = std::max(min_size.width, std::min(width, area.width));
    height = std::max(min_size.height, std::min(height, area.height));
  }
  gtk_window_set_default_size(window, width, height);
  GdkGeometry hints{};
  hints.min_width = min_size.width;
  hints.min_height = min_size.height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect_data(window, "map-event", G_CALLBACK(on_map), new SizeContext{view, view_size, min_size},
                        [](gpointer data, GClosure*) { delete static_cast<SizeContext*>(data); },
                        GConnectFlags(0));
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
