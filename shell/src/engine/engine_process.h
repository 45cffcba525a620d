#pragma once
// The engine process record and the pipes that connect the shell to it.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "common/owned_handle.h"

namespace quelmar {

// The shell's read end of the engine's standard output.
class OutputPipe {
 public:
  explicit OutputPipe(OwnedHandle handle) : handle_(std::move(handle)) {}
  // Up to buffer.size() bytes; 0 at end of stream (the writer closed its end,
  // a broken pipe counts the same); an error for any other failure.
  Result<std::size_t> read(std::span<char> buffer);
  void close() { handle_.reset(); }

 private:
  OwnedHandle handle_;
};

// The shell's write end of the engine's standard input. Nothing is ever
// written; closing it tells the engine that the shell is closing.
class InputPipe {
 public:
  explicit InputPipe(OwnedHandle handle) : handle_(std::move(handle)) {}
  void close() { handle_.reset(); }

 private:
  OwnedHandle handle_;
};

// How the engine process ended.
struct EngineEnd {
  enum class Kind { Exited, Signalled, Unknown };
  Kind kind = Kind::Unknown;
  unsigned long code = 0;  // the exit status, or the signal's number
  std::string signal_name;  // "SIGKILL"; empty when the system has no name for it
};

// Waits for the engine process to end without taking anything from its
// owner: the process is not reaped (POSIX) and the watch holds a handle of
// its own (Windows), so the record can still terminate and release it.
class ExitWatch {
 public:
  ExitWatch(std::intptr_t id, OwnedHandle handle) : id_(id), handle_(std::move(handle)) {}
  // Blocks until the process has ended.
  EngineEnd wait();

 private:
  std::intptr_t id_;
  OwnedHandle handle_;  // Windows only
};

// The process, as the platform identifies it: a pid (POSIX) or a process
// handle (Windows). Releasing it frees what the system keeps for it.
class ProcessHandle {
 public:
  explicit ProcessHandle(std::intptr_t id) : id_(id) {}
  ProcessHandle(ProcessHandle&& other) noexcept
      : id_(std::exchange(other.id_, kNone)), leader_gone_(other.leader_gone_) {}
  ProcessHandle& operator=(ProcessHandle&&) = delete;
  ProcessHandle(const ProcessHandle&) = delete;
  ~ProcessHandle();

  // Ends the engine at once (and, on POSIX, everything in its process group);
  // the result is ignored by design.
  void terminate();
  std::intptr_t id() const { return id_; }
  // Nothing when the system refuses a watch (Windows: no handle to spare).
  std::optional<ExitWatch> watch_exit() const;
  // The process has ended (its exit watch said so): what the system keeps
  // for it goes now rather than at the shell's exit. POSIX reaps it, so it
  // stays no zombie; what it started in its group is still ended by
  // terminate(). Windows closes the handle.
  void release_ended();
  // After release_ended: whether anything the engine started still runs,
  // which a launcher leaves behind as its server. POSIX looks at the
  // engine's process group (its holder aside), Windows at the engine's job.
  // True whenever the system cannot tell.
  bool leftovers_running() const;

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t id_;
  // POSIX: reaped by release_ended() while its group lives on.
  bool leader_gone_ = false;
};

struct EngineProcess {
  ProcessHandle process;
  OwnedHandle main_thread;  // Windows only; absent on POSIX
  std::optional<InputPipe> input;
  std::optional<OutputPipe> output;
};

}  // namespace quelmar
