// Engine launch on POSIX: fork and exec with the pipes in place, reporting an
// exec failure back through a close-on-exec pipe.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/os_error.h"
#include "engine/descriptors_posix.h"
#include "engine/launch.h"
#include "engine/watchdog_posix.h"

extern char** environ;

namespace quelmar {

const char* const kEngineFileName = "quelmar-backend";

namespace {

struct PipePair {
  OwnedHandle read_end;
  OwnedHandle write_end;
};

Result<PipePair> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  return PipePair{OwnedHandle(fds[0]), OwnedHandle(fds[1])};
}

// A copy of `fd` numbered 3 or above, close-on-exec; -1 on failure.
int lift(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const char* path, int stdin_fd, int stdout_fd, int stderr_fd,
                             int report_fd, int go_fd, int go_write_fd, pid_t parent, bool die_with_parent,
                             int descriptor_limit) {
  // The shell may have been started with a standard descriptor closed, so
  // any of these may sit on 0, 1 or 2. Moved above 2 first, each dup2 below
  // copies between two different numbers, which also clears close-on-exec
  // on the copy, and none overwrites a source still to be copied.
  report_fd = lift(report_fd);
  if (report_fd < 0) ::_exit(127);
  auto fail = [report_fd](int code) {
    (void)!::write(report_fd, &code, sizeof code);
    ::_exit(127);
  };
  stdin_fd = lift(stdin_fd);
  stdout_fd = lift(stdout_fd);
  stderr_fd = lift(stderr_fd);
  go_fd = lift(go_fd);
  if (stdin_fd < 0 || stdout_fd < 0 || stderr_fd < 0 || go_fd < 0) fail(errno);
  // Only the shell may hold the other end of the go-ahead socket: if it dies
  // first, the read below ends at once.
  ::close(go_write_fd);
  // The engine must not outlive the shell, however the shell ends. With the
  // watchdog there, a shell that dies leaves the engine the end of its input
  // and the grace period, as an exit does; the watchdog then ends its group.
  // Without it, the engine dies with the shell at once.
  if (die_with_parent && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(127);
  // Nothing runs until the watchdog guards the group: a shell killed in
  // between leaves nothing behind.
  char go = 0;
  ssize_t got;
  do {
    got = ::read(go_fd, &go, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) ::_exit(127);
  // Its own process group, so that shutdown reaches what it starts.
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (::dup2(stdin_fd, 0) < 0 || ::dup2(stdout_fd, 1) < 0 || ::dup2(stderr_fd, 2) < 0) fail(errno);
  // No other descriptor of the shell reaches the engine.
  mark_close_on_exec_from(3, descriptor_limit);
  char* const argv[] = {const_cast<char*>(path), nullptr};
  ::execve(path, argv, environ);
  fail(errno);
  ::_exit(127);
}

}  // namespace

Result<EngineProcess> launch_engine_at(const std::filesystem::path& engine) {
  auto input = make_pipe();
  if (!input) return std::unexpected(input.error());
  auto output = make_pipe();
  if (!output) return std::unexpected(output.error());
  OwnedHandle null_device(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_device.valid()) {
    return fail("failed to open NUL device for child stderr: " + last_os_error().text);
  }
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  // A socket pair, not a pipe: the go-ahead is sent with MSG_NOSIGNAL, so a
  // child that has already failed cannot end the shell with SIGPIPE.
  int go_ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go_ends) != 0) return std::unexpected(last_os_error());
  PipePair go{OwnedHandle(go_ends[0]), OwnedHandle(go_ends[1])};

  const std::string path = engine.string();
  const pid_t parent = ::getpid();
  const int limit = descriptor_limit();
  const bool die_with_parent = !watchdog_running();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_os_error());
  if (pid == 0) {
    exec_child(path.c_str(), static_cast<int>(input->read_end.get()),
               static_cast<int>(output->write_end.get()), static_cast<int>(null_device.get()),
               static_cast<int>(report->write_end.get()), static_cast<int>(go.read_end.get()),
               static_cast<int>(go.write_end.get()), parent, die_with_parent, limit);
  }
  // The engine leads its own group (the child calls setpgid too; this closes
  // the window before it has). What it starts there ends with it. The group
  // is held before the engine runs: its number stays ours however early the
  // engine ends.
  ::setpgid(pid, pid);
  watchdog_guard_group(pid);
  go.read_end.reset();
  const char go_ahead = 1;
  while (::send(static_cast<int>(go.write_end.get()), &go_ahead, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  go.write_end.reset();

  // The engine's ends now belong to the engine alone.
  input->read_end.reset();
  output->write_end.reset();
  null_device.reset();
  report->write_end.reset();

  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(static_cast<int>(report->read_end.get()), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    // exec failed: the child has exited; reap it so nothing is left behind.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    watchdog_release_group(pid);
    return std::unexpected(os_error(child_errno));
  }

  return EngineProcess{.process = ProcessHandle(pid),
                       .main_thread = OwnedHandle(),
                       .input = InputPipe(std::move(input->write_end)),
                       .output = OutputPipe(std::move(output->read_end))};
}

}  // namespace quelmar
