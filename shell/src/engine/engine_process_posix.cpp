// The engine process record on POSIX: the pid, reaped without waiting, its
// process group ended at once, and the pipe read that EINTR cannot cut short.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "common/os_error.h"
#include "engine/engine_process.h"
#include "engine/process_group_posix.h"
#include "engine/watchdog_posix.h"

namespace quelmar {

Result<std::size_t> OutputPipe::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_.get()), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    return std::unexpected(last_os_error());
  }
}

ProcessHandle::~ProcessHandle() {
  // Reap the engine if it has ended, so it leaves no zombie; never wait here.
  if (id_ > 0 && !leader_gone_ && ::waitpid(static_cast<pid_t>(id_), nullptr, WNOHANG) == static_cast<pid_t>(id_)) {
    watchdog_release_group(static_cast<pid_t>(id_));
  }
}

void ProcessHandle::terminate() {
  if (id_ <= 0) return;
  const auto pid = static_cast<pid_t>(id_);
  if (leader_gone_) {
    // Only the group is left, and nothing of it is our child to reap. Its
    // holder keeps the number ours (release_ended forgot an unheld one).
    ::kill(-pid, SIGKILL);
    watchdog_release_group(pid);
    id_ = kNone;
    return;
  }
  // The engine leads its own process group: whatever it started goes too.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so the reap follows almost at once; the bound
  // only guards against a process stuck in the kernel.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  pid_t reaped = 0;
  while ((reaped = ::waitpid(pid, nullptr, WNOHANG)) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Once the leader is reaped its group is ended by our hand; the watchdog
  // must not kill that number later, when it may name someone else.
  if (reaped == pid) watchdog_release_group(pid);
  id_ = kNone;
}

void ProcessHandle::release_ended() {
  if (id_ <= 0 || leader_gone_) return;
  const auto pid = static_cast<pid_t>(id_);
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, nullptr, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != pid) return;
  // What the engine started may live on in its group, and may end at any
  // moment unseen. Only a holder keeps the number from being handed to
  // someone else meanwhile; without one, the number is never signalled
  // again and the watchdog forgets it too.
  if (group_holder(pid) == 0) {
    watchdog_release_group(pid);
    id_ = kNone;
    return;
  }
  leader_gone_ = true;
}

bool ProcessHandle::leftovers_running() const {
  if (id_ <= 0) return true;  // nothing known of the group any more
  const auto group = static_cast<pid_t>(id_);
  return group_lives_besides(group, group_holder(group));
}

std::optional<ExitWatch> ProcessHandle::watch_exit() const {
  if (id_ <= 0 || leader_gone_) return std::nullopt;
  return ExitWatch(id_, OwnedHandle());
}

EngineEnd ExitWatch::wait() {
  siginfo_t info{};
  // WNOWAIT leaves the zombie to its owner, so the pid cannot be reused
  // while the record still names it.
  while (::waitid(P_PID, static_cast<id_t>(id_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return {};
  }
  if (info.si_code == CLD_EXITED) return {EngineEnd::Kind::Exited, static_cast<unsigned long>(info.si_status), {}};
  const char* name = ::sigabbrev_np(info.si_status);
  return {EngineEnd::Kind::Signalled, static_cast<unsigned long>(info.si_status),
          name ? std::string("SIG") + name : std::string()};
}

}  // namespace quelmar
