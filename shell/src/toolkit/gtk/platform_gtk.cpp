// GtkApplication as the shell's toolkit: build, event loop and cross-thread
// dispatch.
#include "toolkit/gtk/platform_gtk.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/startup_trace.h"

namespace quelmar::toolkit {

void destroy_platform(Platform* platform) { delete platform; }

namespace {

std::vector<std::string> read_own_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string::size_type start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (args.empty()) args.push_back("quelmar");
  return args;
}

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void set_default_icon(const Config& config) {
  if (config.window_icon_png.empty()) return;
  const GObjectOwner<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  if (gdk_pixbuf_loader_write(loader.get(), config.window_icon_png.data(), config.window_icon_png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_default_icon(icon);
  } else {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
  }
}

// The process's own command line runs the set-up step. Second starts reach
// the running instance through the single-instance guard, never here.
int on_command_line(GApplication*, GApplicationCommandLine*, gpointer data) {
  Core& core = *static_cast<Platform*>(data)->core;
  if (core.setup_ran) return 0;
  startup_trace("event loop ready");
  set_default_icon(*core.config);
  run_setup_step(core);
  return 0;
}

// The window's class is the application id as well, so a desktop entry of
// that name groups the window in docks and task bars. GTK sets the class
// itself while it starts up, so ours comes after.
void on_startup(GApplication*, gpointer data) {
  gdk_set_program_class(std::string(static_cast<Platform*>(data)->core->config->identity.identifier).c_str());
  startup_trace("toolkit started");
}

}  // namespace

void platform_post(Core& core, std::function<void()> task) {
  (void)core;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

Result<void> platform_build(Core& core) {
  auto* platform = new Platform;
  core.platform.reset(platform);
  platform->core = &core;
  platform->command_line = read_own_command_line();
  // Making the application takes DESKTOP_STARTUP_ID out of the environment.
  for (auto [variable, value] : {std::pair{"XDG_ACTIVATION_TOKEN", &platform->own_activation_token},
                                 std::pair{"DESKTOP_STARTUP_ID", &platform->own_startup_id}}) {
    if (const char* found = std::getenv(variable)) *value = found;
  }
  const std::string id(core.config->identity.identifier);
  g_set_prgname(id.c_str());
  g_set_application_name(std::string(core.config->identity.display_name).c_str());
  // The single-instance guard owns the application's name on the bus itself,
  // with time limits, so GApplication gets no id and stays off the bus (see
  // platform_run_loop); the program name and the window's class carry the id.
  platform->application.reset(
      gtk_application_new(nullptr, GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE)));
  g_signal_connect(platform->application.get(), "command-line", G_CALLBACK(on_command_line), platform);
  g_signal_connect_after(platform->application.get(), "startup", G_CALLBACK(on_startup), platform);
  startup_trace("application created");
  claim_single_instance(*platform);
  startup_trace("single-instance check done");
  install_menu_actions(*platform);
  return {};
}

int platform_run_loop(Core& core) {
  Platform& platform = *core.platform;
  // GApplication connects to the session bus as it registers, id or not, and
  // waits without a limit for a bus that accepts but never answers. Without
  // an id it has no use for the bus, so it registers now with its connection
  // cancelled before it begins, and carries on as a local application (the
  // run then finds it registered).
  const GObjectOwner<GCancellable> no_bus(g_cancellable_new());
  g_cancellable_cancel(no_bus.get());
  g_application_register(G_APPLICATION(platform.application.get()), no_bus.get(), nullptr);
  std::vector<char*> argv;
  for (auto& arg : platform.command_line) argv.push_back(arg.data());
  argv.push_back(nullptr);
  watch_end_signals(platform);
  const int status =
      g_application_run(G_APPLICATION(platform.application.get()), static_cast<int>(argv.size() - 1), argv.data());
  abandon_downloads(platform);
  return status;
}

}  // namespace quelmar::toolkit
