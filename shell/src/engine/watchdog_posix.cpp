// The watchdog: a process forked from the shell before any thread starts,
// holding one end of a socket pair whose other end only the shell holds
// (close-on-exec, so no child of the shell keeps it). The shell sends it the
// engine's process group at launch and takes it back after its own shutdown.
// When the socket reports end of file, the shell is gone, however it ended
// (exit, crash, SIGKILL, a lost display). By then the system has closed the
// shell's pipe ends, so the engine has seen the end of its input: the
// watchdog gives every group still guarded the same grace period as a normal
// exit, kills what is left of them and exits. Descendants that leave the
// group (setsid, setpgid) are out of its reach.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

#include "engine/watchdog.h"
#include "engine/shutdown_grace.h"
#include "engine/watchdog_posix.h"

namespace quelmar {

namespace {

enum class Op : std::int32_t { Guard = 1, Release = 2 };

struct Message {
  Op op;
  std::int32_t group;
};

int shell_end = -1;  // the shell's end of the socket pair; -1 without watchdog
pid_t watchdog_pid = -1;

[[noreturn]] void run_watchdog(int socket) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
  // Out of the shell's process group, so that a terminal's Ctrl-C for the
  // shell does not end the watchdog before it has done its work.
  ::setpgid(0, 0);
  std::array<pid_t, 16> groups{};
  for (;;) {
    Message message{};
    const ssize_t got = ::recv(socket, &message, sizeof message, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the shell is gone
    if (got != sizeof message || message.group <= 1) continue;
    for (pid_t& slot : groups) {
      if (message.op == Op::Guard && slot == 0) {
        slot = message.group;
        break;
      }
      if (message.op == Op::Release && slot == message.group) {
        slot = 0;
        break;
      }
    }
  }
  // The grace period, cut short once every group has ended by itself.
  const auto give_up = std::chrono::steady_clock::now() + kShutdownGrace;
  bool waiting = true;
  while (waiting && std::chrono::steady_clock::now() < give_up) {
    waiting = false;
    for (pid_t group : groups) {
      if (group > 1 && ::kill(-group, 0) == 0) waiting = true;
    }
    if (waiting) {
      const timespec pause{0, 5 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
  for (pid_t group : groups) {
    if (group > 1) ::kill(-group, SIGKILL);
  }
  ::_exit(0);
}

void send_message(Op op, pid_t group) {
  if (shell_end < 0) return;
  const Message message{op, static_cast<std::int32_t>(group)};
  // MSG_NOSIGNAL: a watchdog that was killed must not take the shell along.
  while (::send(shell_end, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

}  // namespace

void start_engine_watchdog() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  if (pid == 0) {
    // Nothing of the shell's stays open here but our end of the pair.
    const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) {
      if (null_device >= 0 && null_device != fd) ::dup2(null_device, fd);
    }
    const int socket = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
    if (socket < 0 || ::syscall(SYS_close_range, 3U, static_cast<unsigned>(socket - 1), 0U) != 0 ||
        ::syscall(SYS_close_range, static_cast<unsigned>(socket + 1), UINT_MAX, 0U) != 0) {
      // Without close_range the descriptors that matter are the pair's.
      ::close(ends[0]);
      if (socket >= 0 && ends[1] != socket) ::close(ends[1]);
    }
    run_watchdog(socket >= 0 ? socket : ends[1]);
  }
  ::close(ends[1]);
  shell_end = ends[0];
  watchdog_pid = pid;
}

bool watchdog_running() {
  if (shell_end < 0 || watchdog_pid <= 0) return false;
  // Our own child: a zombie, or nothing to reap, means it has gone.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(watchdog_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

void watchdog_guard_group(pid_t group) { send_message(Op::Guard, group); }
void watchdog_release_group(pid_t group) { send_message(Op::Release, group); }

}  // namespace quelmar
