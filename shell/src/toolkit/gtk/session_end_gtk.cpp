// Log-out, Ctrl+C, a closed terminal and `kill` end the shell as closing its
// window does: the loop ends, the exit event stops the engine with its grace
// period, and the process ends with the status of a normal close.
#include <glib-unix.h>
#include <signal.h>

#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

// GLib notes the signal in its handler and runs this in the loop, so nothing
// here runs in signal context. A signal during the set-up step waits for the
// step to return; one after the loop has ended is noted and ignored, the exit
// already being under way.
gboolean on_end_signal(gpointer application) {
  g_application_quit(G_APPLICATION(application));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_end_signals(Platform& platform) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, on_end_signal, platform.application.get());
  }
}

}  // namespace quelmar::toolkit
