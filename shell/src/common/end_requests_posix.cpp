// A self-pipe: the handler does only what is safe in a signal handler
// (getpid, write, _exit), and the loop reads the pipe.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/end_requests.h"

namespace quelmar {

namespace {

volatile sig_atomic_t loop_takes_requests = 0;
pid_t shell_pid = -1;
int request_read_end = -1;
int request_write_end = -1;

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void on_end_signal(int) {
  // A child between fork and exec runs this too: the request was not meant
  // for the shell, and the child takes the default action once it execs.
  if (::getpid() != shell_pid) return;
  if (!loop_takes_requests) ::_exit(0);
  const int saved = errno;
  const char request = 1;
  // Non-blocking: a full pipe has a request in it already.
  (void)!::write(request_write_end, &request, 1);
  errno = saved;
}

}  // namespace

void catch_end_requests() {
  shell_pid = ::getpid();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    request_read_end = ends[0];
    request_write_end = ends[1];
  }
  struct sigaction action {};
  action.sa_handler = on_end_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kEndSignals) ::sigaction(signal, &action, nullptr);
}

int hand_end_requests_to_loop() {
  // Without a pipe the loop cannot hear them: they go on ending the process
  // at once.
  if (request_read_end < 0) return -1;
  loop_takes_requests = 1;
  return request_read_end;
}

}  // namespace quelmar
