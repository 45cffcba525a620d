// Engine launch on POSIX: fork and exec with the pipes in place, reporting an
// exec failure back through a close-on-exec pipe.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/os_error.h"
#include "engine/launch.h"

extern char** environ;

namespace quelmar {

const char* const kEngineFileName = "quelmar-backend";

void close_os_handle(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

Result<std::size_t> OutputPipe::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_.get()), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    return std::unexpected(os_error(errno));
  }
}

ProcessHandle::~ProcessHandle() {
  // Reap the engine if it has ended, so it leaves no zombie; never wait here.
  if (id_ > 0) ::waitpid(static_cast<pid_t>(id_), nullptr, WNOHANG);
}

void ProcessHandle::terminate() {
  if (id_ <= 0) return;
  const auto pid = static_cast<pid_t>(id_);
  // The engine leads its own process group: whatever it started goes too.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so the reap follows almost at once; the bound
  // only guards against a process stuck in the kernel.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (::waitpid(pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  id_ = kNone;
}

std::filesystem::path executable_folder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "current exe: %s\n", error.message().c_str());
    std::exit(1);
  }
  if (!exe.has_parent_path()) {
    std::fprintf(stderr, "exe dir\n");
    std::exit(1);
  }
  return exe.parent_path();
}

namespace {

struct PipePair {
  OwnedHandle read_end;
  OwnedHandle write_end;
};

Result<PipePair> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  return PipePair{OwnedHandle(fds[0]), OwnedHandle(fds[1])};
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const char* path, int stdin_fd, int stdout_fd, int stderr_fd,
                             int report_fd, pid_t parent) {
  auto fail = [report_fd](int code) {
    (void)!::write(report_fd, &code, sizeof code);
    ::_exit(127);
  };
  // The engine must not outlive the shell, however the shell ends.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(127);
  // Its own process group, so that shutdown reaches what it starts.
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (::dup2(stdin_fd, 0) < 0 || ::dup2(stdout_fd, 1) < 0 || ::dup2(stderr_fd, 2) < 0) fail(errno);
  // No other descriptor of the shell reaches the engine.
  ::syscall(SYS_close_range, 3U, UINT_MAX, CLOSE_RANGE_CLOEXEC);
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
    return fail("failed to open NUL device for child stderr: " + os_error_text(errno));
  }
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());

  const std::string path = engine.string();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(os_error(errno));
  if (pid == 0) {
    exec_child(path.c_str(), static_cast<int>(input->read_end.get()),
               static_cast<int>(output->write_end.get()), static_cast<int>(null_device.get()),
               static_cast<int>(report->write_end.get()), parent);
  }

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
    return std::unexpected(os_error(child_errno));
  }

  return EngineProcess{.process = ProcessHandle(pid),
                       .main_thread = OwnedHandle(),
                       .input = InputPipe(std::move(input->write_end)),
                       .output = OutputPipe(std::move(output->read_end))};
}

}  // namespace quelmar
