// The main window's size: the web view gets its logical size, the menu bar
// comes on top of it, and the whole window, with the title bar GTK draws on
// Wayland, asks for no more than the screen's free area and no less than the
// smallest window size.
#include <dirent.h>
#include <gdk/gdkwayland.h>

#include <algorithm>

#include "toolkit/gtk/platform_gtk.h"
#include "toolkit/render_mode.h"
#include "toolkit/window_fit.h"

namespace quelmar::toolkit {

namespace {

struct Bars {
  GtkWidget* menu = nullptr;
  GtkWidget* title = nullptr;
};

void find_bars(GtkWidget* widget, gpointer data) {
  auto* bars = static_cast<Bars*>(data);
  if (GTK_IS_MENU_BAR(widget)) bars->menu = widget;
  // GTK's own title bar (client-side decorations) is a header bar among the
  // window's internal children.
  if (GTK_IS_HEADER_BAR(widget)) bars->title = widget;
}

int natural_height(GtkWidget* widget) {
  if (!widget || !gtk_widget_get_visible(widget)) return 0;
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(widget, &minimum, &natural);
  return natural;
}

FreeArea free_area_of(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // GDK's Wayland work area is the whole monitor: no protocol tells more.
  return {{area.width, area.height}, !GDK_IS_WAYLAND_DISPLAY(display)};
}

}  // namespace

void fit_window_to_work_area(GtkWindow* window, LogicalSize view_size, LogicalSize min_size) {
  // The menu bar joins the application window, and GTK makes its own title
  // bar where it decorates the window itself, as the window is realized.
  gtk_widget_realize(GTK_WIDGET(window));
  Bars bars;
  gtk_container_forall(GTK_CONTAINER(window), find_bars, &bars);
  const int menu_bar = natural_height(bars.menu);
  const WindowFit fit = fit_window({view_size.width, view_size.height + menu_bar}, natural_height(bars.title),
                                   min_size, free_area_of(gtk_widget_get_display(GTK_WIDGET(window))));
  gtk_window_set_default_size(window, fit.content.width, fit.content.height);
  // The smallest size as the window's content's: GTK adds its title bar and
  // shadow to that in every state (focused or not, tiled), and GDK tells
  // the compositor the window without the shadow. Geometry hints would be
  // taken as the size with the shadow, so the window would be smaller.
  if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(window))) {
    gtk_widget_set_size_request(content, fit.min_content.width, std::max(0, fit.min_content.height - menu_bar));
  }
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
