// The engine group's holder and the look at who is left in the group.
#include "engine/process_group_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "engine/descriptors_posix.h"

namespace quelmar {

namespace {

// In the holder, after fork: async-signal-safe calls only.
[[noreturn]] void hold(pid_t parent, bool die_with_parent, int descriptor_limit) {
  // A group-wide signal from the engine (or a terminal) must not end it:
  // only SIGKILL, which is meant for the whole group.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP && sig != SIGCHLD) ::sigaction(sig, &ignore, nullptr);
  }
  if (die_with_parent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) ::_exit(0);
  ::prctl(PR_SET_NAME, "quelmar-holder");
  // Nothing of the parent's is needed, and nothing may be kept open: a copy
  // of the engine's input pipe held here would keep the engine from ever
  // seeing the shell close it, one of the watchdog's socket the watchdog
  // from seeing the shell's end.
  if (::close_range(0, ~0U, 0) != 0) {
    for (int fd = 0; fd < descriptor_limit; ++fd) ::close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  for (;;) ::sigsuspend(&none);
}

}  // namespace

pid_t fork_group_holder(pid_t group, bool die_with_parent) {
  if (group <= 1) return 0;
  const pid_t parent = ::getpid();
  const int limit = descriptor_limit();
  const pid_t holder = ::fork();
  if (holder < 0) return 0;
  if (holder == 0) hold(parent, die_with_parent, limit);
  // Done here rather than in the holder: once this returns, it is a member.
  if (::setpgid(holder, group) != 0) {
    ::kill(holder, SIGKILL);
    while (::waitpid(holder, nullptr, 0) < 0 && errno == EINTR) {
    }
    return 0;
  }
  return holder;
}

bool group_lives_besides(pid_t group, pid_t holder) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;
  bool lives = false;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == holder) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // ended meanwhile
    char stat[512];
    const ssize_t got = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (got <= 0) continue;
    stat[got] = '\0';
    // "pid (comm) state ppid pgrp ...": the name may hold anything, so the
    // fields are read after its last parenthesis.
    const char* after = std::strrchr(stat, ')');
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (!after || std::sscanf(after + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') {
      lives = true;
      break;
    }
  }
  ::closedir(proc);
  return lives;
}

}  // namespace quelmar
