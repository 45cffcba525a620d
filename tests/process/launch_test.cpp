// The engine launch and shutdown with real child processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/descriptors_posix.h"
#include "engine/launch.h"
#include "engine/shutdown.h"
#include "engine_script.h"
#include "proc_text.h"
#include "eventually.h"
#include "fake_toolkit.h"
#include "engine/backend.h"

namespace quelmar {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::ScriptFolder;

using testing::eventually;
using testing::read_text;

// Signal 0 delivers nothing and only checks the number. A zombie still counts as existing, so
// false for a child of ours means it has been reaped, not just ended.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Blocks until no process holds the writing end any more, so a background child that inherited it
// keeps this waiting. A read error ends the text like end of output does, keeping what came
// before.
std::string read_all(OutputPipe& pipe) {
  std::string all;
  char buffer[4096];
  for (;;) {
    auto got = pipe.read(buffer);
    if (!got || *got == 0) return all;
    all.append(buffer, *got);
  }
}

TEST(Launch, MissingEngineGivesTheSystemErrorText) {
  ScriptFolder folder;
  auto engine = launch_engine_at(folder.path() / "quelmar-backend");
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().text, "No such file or directory (os error 2)");
}

TEST(Launch, NonExecutableEngineGivesPermissionDenied) {
  ScriptFolder folder;
  auto path = folder.engine("exit 0");
  ::chmod(path.c_str(), 0644);
  // The helper made the script executable and the chmod took that away again, so the file is found
  // but the exec is refused.
  auto engine = launch_engine_at(path);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().text, "Permission denied (os error 13)");
}

TEST(Launch, EngineRunsWithNoArgumentsOurFolderAndNoStandardError) {
  ScriptFolder folder;
  const auto report = folder.path() / "report";
  // A pipe's link reads "pipe:" and then a number that differs on each run, hence the cut to five
  // characters. The last echo must vanish into /dev/null.
  auto engine = launch_engine_at(folder.engine(
      "echo \"args=$#\"; echo \"cwd=$(pwd)\"; echo \"stderr=$(readlink /proc/self/fd/2)\"; "
      "echo \"stdin=$(readlink /proc/self/fd/0 | cut -c1-5)\"; echo to-stderr >&2"));
  ASSERT_TRUE(engine) << engine.error().text;
  const std::string output = read_all(*engine->output);
  EXPECT_NE(output.find("args=0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("cwd=" + std::filesystem::current_path().string() + "\n"), std::string::npos) << output;
  EXPECT_NE(output.find("stderr=/dev/null\n"), std::string::npos) << output;
  EXPECT_NE(output.find("stdin=pipe:\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("to-stderr"), std::string::npos);
}

TEST(Launch, OnlyTheThreeStandardStreamsReachTheEngine) {
  ScriptFolder folder;
  auto engine = launch_engine_at(folder.engine("ls /proc/self/fd"));
  ASSERT_TRUE(engine) << engine.error().text;
  // ls itself opens one descriptor for the folder it lists.
  std::string output = read_all(*engine->output);
  // The 3 is the folder ls has open. A descriptor leaked by the launch would add another line, as
  // ls then takes the next free number.
  EXPECT_EQ(output, "0\n1\n2\n3\n");
}

// Launchers may start the shell with any standard descriptor closed; the
// pipes it makes then take those numbers.
TEST(Launch, EngineGetsItsThreeStreamsWhicheverOfOursAreClosed) {
  for (const std::vector<int>& closed : std::vector<std::vector<int>>{{0}, {1}, {2}, {0, 1, 2}}) {
    ScriptFolder folder;
    // The cat returns only at end of input, so "eof" in the output shows that closing our end
    // reached the engine.
    const auto script = folder.engine(
        "echo \"in=$(readlink /proc/self/fd/0 | cut -c1-5) err=$(readlink /proc/self/fd/2)\"; "
        "ls /proc/self/fd | tr '\\n' ' '; echo; cat > /dev/null; echo eof");
    std::vector<int> saved;
    for (int fd : closed) {
      // The copy goes to 100 or above, clear of the low numbers being freed, and is close-on-exec
      // so that the engine does not inherit it.
      saved.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 100));
      ::close(fd);
    }
    // Nothing may print until the descriptors are back, and the record must
    // be gone first: its pipe ends may sit on the numbers to restore.
    std::string error, output;
    {
      auto engine = launch_engine_at(script);
      if (engine) {
        // This has to come before read_all: with the input open, cat would wait for us while we
        // wait for its output to end.
        engine->input->close();
        output = read_all(*engine->output);
      } else {
        error = engine.error().text;
      }
    }
    for (std::size_t i = 0; i < closed.size(); ++i) {
      ::dup2(saved[i], closed[i]);
      ::close(saved[i]);
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(output, "in=pipe: err=/dev/null\n0 1 2 3 \neof\n") << "closed: " << ::testing::PrintToString(closed);
  }
}

// The fallback for kernels without close_range, tried in a child as the
// launch does: only the standard descriptors survive the exec.
TEST(Launch, DescriptorsAreMarkedCloseOnExecWithoutCloseRange) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(report[1], 1);
    // dup2 leaves the new descriptors inheritable, so either number would keep its descriptor
    // through the exec if the marking missed it.
    for (int fd : {40, 700}) ::dup2(0, fd);
    mark_close_on_exec_slowly(3, descriptor_limit());
    ::execl("/bin/sh", "sh", "-c", "ls /proc/self/fd | tr '\\n' ' '", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(report[1]);
  std::string listed;
  char buffer[256];
  // Ends only because the parent has closed its own writing end. Draining comes before waitpid, so
  // the child cannot get stuck on a full pipe.
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) listed.append(buffer, got);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(listed, "0 1 2 3 ");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class Shutdown : public ::testing::Test {
 protected:
  // Runs the exit event on a fake application holding `engine` in Backend.
  void exit_with(EngineProcess engine) {
    auto& backend = app.handle().state<Backend>();
    {
      // The lock is dropped before the event runs, which leaves the handler free to take it on
      // this same thread.
      std::lock_guard lock(backend.lock);
      backend.process.emplace(std::move(engine));
    }
    on_run_event(app.handle(), toolkit::RunEvent::Exit);
    std::lock_guard lock(backend.lock);
    // The handler must also empty the slot; ending the process is not enough.
    EXPECT_FALSE(backend.process.has_value());
  }
  FakeApp app;
  ScriptFolder folder;
};

TEST_F(Shutdown, EngineSeesEndOfInputBeforeItIsKilled) {
  const auto marker = folder.path() / "saw-eof";
  // The marker is written only after cat has seen end of input. The long sleep then keeps the
  // script alive, so that it does not end by itself before the handler returns.
  auto engine = launch_engine_at(folder.engine("cat > /dev/null; echo yes > '" + marker.string() + "'; sleep 100"));
  ASSERT_TRUE(engine) << engine.error().text;
  const auto pid = static_cast<pid_t>(engine->process.id());
  engine->output.reset();
  exit_with(std::move(*engine));
  // Read without waiting: the script must have had time to write it before the kill.
  EXPECT_EQ(read_text(marker), "yes\n");
  EXPECT_FALSE(process_exists(pid)) << "the engine is killed and reaped by the time the handler returns";
}

TEST_F(Shutdown, EngineThatIgnoresEverythingIsKilledAfterTheGrace) {
  // The loop never reads its input and ignores the polite signals, which leaves SIGKILL, as that
  // one cannot be ignored.
  auto engine = launch_engine_at(folder.engine("trap '' TERM INT HUP PIPE; while :; do sleep 1; done"));
  ASSERT_TRUE(engine) << engine.error().text;
  const auto pid = static_cast<pid_t>(engine->process.id());
  engine->output.reset();
  const auto started = std::chrono::steady_clock::now();
  exit_with(std::move(*engine));
  // Only a lower bound: an engine killed at once, after 5 ms say, would fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_FALSE(process_exists(pid));
}

TEST_F(Shutdown, EngineThatEndedEarlierIsNoError) {
  auto engine = launch_engine_at(folder.engine("exit 3"));
  ASSERT_TRUE(engine) << engine.error().text;
  const auto pid = static_cast<pid_t>(engine->process.id());
  read_all(*engine->output);  // end of output: the engine is gone
  engine->output.reset();
  exit_with(std::move(*engine));
  // The script had already ended by itself, so this checks that the exit path reaps it: an
  // unreaped zombie would still be found.
  EXPECT_FALSE(process_exists(pid));
}

TEST_F(Shutdown, WhatTheEngineStartedGoesWithIt) {
  const auto child_pid_file = folder.path() / "child";
  auto engine = launch_engine_at(
      folder.engine("sleep 1000 & echo $! > '" + child_pid_file.string() + "'; wait"));
  ASSERT_TRUE(engine) << engine.error().text;
  engine->output.reset();
  // The shell creates the file empty before echo writes the number, so existence alone is not
  // enough. More than one character means at least a digit and the newline, where stoi stops.
  ASSERT_TRUE(eventually([&] { return read_text(child_pid_file).size() > 1; }));
  const pid_t child = std::stoi(read_text(child_pid_file));
  exit_with(std::move(*engine));
  // The grandchild is not ours to reap; it is gone once it is a zombie or less.
  EXPECT_TRUE(eventually([&] {
    std::string stat = read_text("/proc/" + std::to_string(child) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }));
}

TEST(ShutdownWithoutEngine, DoesNothingAndDoesNotWait) {
  FakeApp app;
  const auto started = std::chrono::steady_clock::now();
  on_run_event(app.handle(), toolkit::RunEvent::Exit);
  on_run_event(app.handle(), toolkit::RunEvent::ExitRequested);
  // The same 300 ms that the stubborn engine is given at least, so a grace period spent on no
  // engine would show.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_TRUE(app.calls().empty());
}

}  // namespace
}  // namespace quelmar
