// Log-out, Ctrl+C, a closed terminal and `kill` end the shell as closing its
// window does: the loop ends, the exit event stops the engine with its grace
// period, and the process ends with the status of a normal close. Before
// the loop runs they end the process at once (common/end_requests.h).
#include <glib-unix.h>

#include "common/end_requests.h"
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

// Runs in the loop, never in signal context. A request during the set-up
// step waits for the step to return; one after the loop has ended is
// ignored, the exit already being under way. The descriptor stays readable:
// quitting twice is harmless, and the loop ends after this.
gboolean on_end_request(gint, GIOCondition, gpointer application) {
  g_application_quit(G_APPLICATION(application));
  return G_SOURCE_REMOVE;
}

}  // namespace

void watch_end_signals(Platform& platform) {
  const int requests = hand_end_requests_to_loop();
  if (requests >= 0) g_unix_fd_add(requests, G_IO_IN, on_end_request, platform.application.get());
}

}  // namespace quelmar::toolkit
