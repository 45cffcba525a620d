#pragma once
// The GTK toolkit's state, shared by its files.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <vector>

#include "common/owned_handle.h"
#include "toolkit/core.h"
#include "toolkit/gtk/owners_gtk.h"

namespace quelmar::toolkit {

struct GtkWindowEntry {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Scripts asked for while a page was loading; they run once it has loaded,
  // so a text meant for the loader page is not lost to a half-built document.
  std::vector<std::string> pending_scripts;
  // Set by each navigation until a load has committed its document: the end
  // of a load it replaced (which WebKit may report later, with its start)
  // must not run the scripts waiting for the new page in the old one. A
  // replaced load never commits.
  bool awaiting_commit = false;
};

struct Platform {
  Core* core = nullptr;
  GObjectOwner<GtkApplication> application;
  std::vector<std::string> command_line;  // this process's own arguments
  // What this process was launched with for its window to come forward
  // (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID), read before GTK takes them
  // out of the environment; a second start passes them on.
  std::string own_activation_token;
  std::string own_startup_id;
  // The single-instance guard: the per-user instance lock and the session-bus
  // connection that owns the application's name; held until the exit begins.
  OwnedHandle instance_lock;
  GObjectOwner<GDBusConnection> bus;
  // The launcher's activation token or startup id that came with the latest
  // second start, for the window to come forward with; used up by the next
  // focus.
  std::string startup_id;
  std::map<std::string, GtkWindowEntry, std::less<>> windows;
};

// The scheme that serves the shell's own pages: quelmar://localhost/<path>.
inline constexpr const char* kBuiltinScheme = "quelmar";
void register_builtin_scheme(WebKitWebContext* context, const Config& config);

// The single-instance guard: returns in the first instance only. A second
// start hands over and ends the process inside this call, within about ten
// seconds whatever the running instance does.
void claim_single_instance(Platform& platform);

void install_menu_actions(Platform& platform);

// SIGTERM, SIGINT and SIGHUP end the event loop as a window close does.
void watch_end_signals(Platform& platform);

// Start-up trace points in the loader page's load; nothing outside trace builds.
void trace_web_view_start(WebKitWebContext* context, WebKitWebView* view);

}  // namespace quelmar::toolkit
