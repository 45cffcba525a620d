// The engine's process group after its leader, a launcher, has been reaped:
// what it started lives on and may end unseen at any moment, and the exit
// path still ends the group by its number. Built twice: with the shell's own
// holder (no watchdog, process_tests) and with the watchdog's
// (watchdog_tests).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/launch.h"
#include "engine/watchdog_posix.h"
#include "engine_script.h"
#include "proc_text.h"
#include "eventually.h"

namespace quelmar {
namespace {

using testing::eventually;
using testing::read_text;
using testing::ScriptFolder;

struct Member {
  pid_t pid;
  char state;
  std::string name;
};

// Every process in `group`, zombies included: each one keeps the number
// from being handed to another group.
std::vector<Member> members_of(pid_t group) {
  std::vector<Member> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3 || pgrp != group) continue;
    members.push_back({static_cast<pid_t>(std::stol(stat)), state, stat.substr(open + 1, close - open - 1)});
  }
  return members;
}

bool running(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  return !stat.empty() && stat.find(") Z") == std::string::npos;
}

class EngineGroup : public ::testing::Test {
 protected:
  // A launcher that leaves a child in its group and then runs `after`;
  // returned once its end has been seen and the leader reaped, as the
  // watcher does.
  EngineProcess launch_launcher(const std::string& after) {
    const auto child_file = folder.path() / "child";
    std::filesystem::remove(child_file);
    auto engine = launch_engine_at(folder.engine("sleep 1000 >/dev/null & echo $! > '" + child_file.string() +
                                                 "'; " + after));
    EXPECT_TRUE(engine) << engine.error().text;
    if (!engine) return EngineProcess{ProcessHandle(-1), {}, {}, {}};
    group = static_cast<pid_t>(engine->process.id());
    engine->process.watch_exit()->wait();
    engine->process.release_ended();
    EXPECT_TRUE(::kill(group, 0) != 0 && errno == ESRCH) << "the launcher is reaped, no zombie";
    EXPECT_TRUE(eventually([&] { return read_text(child_file).size() > 1; }));
    child = std::stoi(read_text(child_file));
    return std::move(*engine);
  }
  ~EngineGroup() override {
    if (child > 0) ::kill(child, SIGKILL);
  }
  ScriptFolder folder;
  pid_t group = -1;
  pid_t child = -1;
};

// Held from the launch until the exit path has ended the group: when all
// the engine started has ended, a holder of ours still keeps the number
// taken (so the kill can only reach the group), and is not counted as a
// leftover; an engine that kills its whole group kills the holder too, but
// its zombie, reaped only by us, keeps the number just as well. After the
// exit path the holder is gone, so the number is free again.
TEST_F(EngineGroup, NumberStaysOursUntilTheExitPathHasUsedIt) {
  const struct {
    const char* label;
    const char* after;  // what the launcher does once its child runs
    bool kill_child;
  } cases[] = {
      {"what it started ends later", "exit 0", true},
      {"it kills its own group, holder and all", "kill -KILL 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EngineProcess engine = launch_launcher(c.after);
    ASSERT_GT(child, 0);
    if (c.kill_child) {
      EXPECT_TRUE(engine.process.leftovers_running());
      ::kill(child, SIGKILL);
    }
    ASSERT_TRUE(eventually([&] { return !running(child); }));
    EXPECT_FALSE(engine.process.leftovers_running()) << "the holder counts as a leftover";
    std::vector<Member> held;
    for (const Member& member : members_of(group)) {
      if (member.pid != child) held.push_back(member);
    }
    ASSERT_EQ(held.size(), 1u) << "nothing of ours keeps the emptied group's number";
    const Member holder = held.front();
    EXPECT_EQ(holder.name, "quelmar-holder");
    engine.process.terminate();
    EXPECT_TRUE(eventually([&] { return ::kill(holder.pid, 0) != 0 && errno == ESRCH; }))
        << "the holder is left once the number has been used";
  }
}

// A group that is not held is never signalled once its leader is reaped:
// its number may be anyone's by then. What the launcher left is spared
// rather than risk a stranger.
TEST_F(EngineGroup, UnheldNumberIsNeverSignalledAfterTheLeaderIsReaped) {
  const auto child_file = folder.path() / "child";
  auto engine = launch_engine_at(folder.engine("sleep 1000 >/dev/null & echo $! > '" + child_file.string() +
                                               "'; read line; exit 0"));
  ASSERT_TRUE(engine) << engine.error().text;
  group = static_cast<pid_t>(engine->process.id());
  // As if no holder could be had: the group goes unheld before the leader ends.
  watchdog_release_group(group);
  ASSERT_EQ(group_holder(group), 0);
  engine->input->close();  // the leader's `read` ends, and so does the leader
  engine->process.watch_exit()->wait();
  engine->process.release_ended();
  ASSERT_TRUE(eventually([&] { return read_text(child_file).size() > 1; }));
  child = std::stoi(read_text(child_file));
  engine->process.terminate();
  // A SIGKILL takes a moment to show: the child must outlast it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (running(child) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(running(child)) << "the exit path signalled a number that was not held";
}

}  // namespace
}  // namespace quelmar
