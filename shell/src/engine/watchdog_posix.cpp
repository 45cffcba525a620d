// The watchdog: a process forked from the shell before any thread starts,
// holding one end of a socket pair whose other end only the shell holds
// (close-on-exec, so no child of the shell keeps it). The shell sends it the
// engine's process group at launch, and the watchdog puts a holder of its own
// into the group (process_group_posix.h) and answers with the holder's pid;
// the shell takes the group back after its own last use of the number, and
// only then is the holder ended and reaped. When the socket reports end of
// file, the shell is gone, however it ended (exit, crash, SIGKILL, a lost
// display). By then the system has closed the shell's pipe ends, so the
// engine has seen the end of its input: the watchdog gives every group still
// guarded the same grace period as a normal exit, kills what is left of them
// and exits. Its holders keep every number it kills taken until then, so
// nothing else is hit. Descendants that leave the group (setsid, setpgid)
// are out of its reach.
#include <fcntl.h>
#include <poll.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/process_group_posix.h"
#include "engine/shutdown_grace.h"
#include "engine/watchdog.h"
#include "engine/watchdog_posix.h"

namespace quelmar {

namespace {

enum class Op : std::int32_t { Guard = 1, Release = 2, Held = 3 };

// Guard and Release from the shell; Held, the answer to Guard, back.
struct Message {
  Op op;
  std::int32_t group;
  std::int32_t holder;  // Held: the holder's pid, 0 when the group is not held
};

// How long the shell waits for the watchdog's answer to Guard: it answers at
// once unless it was stopped, and then the group goes unheld.
constexpr int kAnswerLimitMs = 2000;

struct Guarded {
  pid_t group = 0;
  pid_t holder = 0;
};

int shell_end = -1;  // the shell's end of the socket pair; -1 without watchdog
pid_t watchdog_pid = -1;

void end_holder(pid_t holder) {
  if (holder <= 0) return;
  ::kill(holder, SIGKILL);
  while (::waitpid(holder, nullptr, 0) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void run_watchdog(int socket) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
  // Its holders must stay zombies until it reaps them, even if the shell was
  // started with SIGCHLD ignored (which would reap them unasked).
  ::signal(SIGCHLD, SIG_DFL);
  // Out of the shell's process group, so that a terminal's Ctrl-C for the
  // shell does not end the watchdog before it has done its work.
  ::setpgid(0, 0);
  std::array<Guarded, 16> groups{};
  for (;;) {
    Message message{};
    const ssize_t got = ::recv(socket, &message, sizeof message, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the shell is gone
    if (got != sizeof message || message.group <= 1) continue;
    if (message.op == Op::Guard) {
      Message answer{Op::Held, message.group, 0};
      auto slot = std::find_if(groups.begin(), groups.end(), [](const Guarded& g) { return g.group == 0; });
      if (slot != groups.end()) {
        slot->group = message.group;
        slot->holder = fork_group_holder(message.group, /*die_with_parent=*/false);
        answer.holder = slot->holder;
      }
      while (::send(socket, &answer, sizeof answer, MSG_NOSIGNAL) < 0 && errno == EINTR) {
      }
    } else if (message.op == Op::Release) {
      for (Guarded& slot : groups) {
        if (slot.group != message.group) continue;
        end_holder(slot.holder);  // the shell is done with the number
        slot = Guarded{};
        break;
      }
    }
  }
  // The grace period, cut short once nothing but the holders is left.
  const auto give_up = std::chrono::steady_clock::now() + kShutdownGrace;
  bool waiting = true;
  while (waiting && std::chrono::steady_clock::now() < give_up) {
    waiting = false;
    for (const Guarded& slot : groups) {
      if (slot.group > 1 && group_lives_besides(slot.group, slot.holder)) waiting = true;
    }
    if (waiting) {
      const timespec pause{0, 5 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
  for (const Guarded& slot : groups) {
    if (slot.group > 1) ::kill(-slot.group, SIGKILL);
  }
  // Only now may the numbers go.
  for (const Guarded& slot : groups) end_holder(slot.holder);
  ::_exit(0);
}

void send_message(Op op, pid_t group) {
  if (shell_end < 0) return;
  const Message message{op, static_cast<std::int32_t>(group), 0};
  // MSG_NOSIGNAL: a watchdog that was killed must not take the shell along.
  while (::send(shell_end, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The watchdog's holder for `group`, 0 when it gave none or did not answer.
pid_t watchdog_holder(pid_t group) {
  send_message(Op::Guard, group);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    pollfd wait{shell_end, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    Message answer{};
    const ssize_t got = ::recv(shell_end, &answer, sizeof answer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return 0;  // the watchdog is gone
    // A late answer to an earlier launch is dropped.
    if (got == sizeof answer && answer.op == Op::Held && answer.group == group) return answer.holder;
  }
}

// The groups held now, and by whom.
struct Holding {
  pid_t group;
  pid_t holder;
  bool ours;  // a holder of the shell's own, not the watchdog's
};
std::mutex holdings_lock;
std::vector<Holding> holdings;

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

pid_t watchdog_guard_group(pid_t group) {
  Holding holding{group, 0, false};
  if (watchdog_running()) {
    holding.holder = watchdog_holder(group);
  } else {
    // Nobody ends the group after the shell: the holder dies with it.
    holding.holder = fork_group_holder(group, /*die_with_parent=*/true);
    holding.ours = true;
  }
  if (holding.holder > 0) {
    std::lock_guard lock(holdings_lock);
    holdings.push_back(holding);
  }
  return holding.holder;
}

pid_t group_holder(pid_t group) {
  std::lock_guard lock(holdings_lock);
  for (const Holding& holding : holdings) {
    if (holding.group == group) return holding.holder;
  }
  return 0;
}

void watchdog_release_group(pid_t group) {
  std::optional<Holding> released;
  {
    std::lock_guard lock(holdings_lock);
    auto found = std::find_if(holdings.begin(), holdings.end(), [&](const Holding& h) { return h.group == group; });
    if (found != holdings.end()) {
      released = *found;
      holdings.erase(found);
    }
  }
  if (released && released->ours) {
    end_holder(released->holder);
    return;
  }
  send_message(Op::Release, group);
}

}  // namespace quelmar
