// The set-up step and the watcher with real engines: what the user ends up
// seeing (navigation or failure text) and what BaseUrl holds.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "engine/backend.h"
#include "engine/launch.h"
#include "engine/shutdown.h"
#include "engine_script.h"
#include "eventually.h"
#include "failure/failure_display.h"
#include "failure/texts.h"
#include "fake_toolkit.h"
#include "main/setup.h"
#include "menu/base_url.h"
#include "ready/watcher.h"

namespace quelmar {
namespace {

using namespace std::chrono_literals;
using testing::Call;
using testing::FakeApp;
using testing::ScriptFolder;

std::optional<std::string> base_url(const FakeApp& app) {
  auto& value = app.handle().state<BaseUrl>();
  std::lock_guard lock(value.lock);
  return value.address;
}

using testing::eventually;

std::size_t peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

class Watcher : public ::testing::Test {
 protected:
  Watcher() { app.open_window("main"); }

  // Launches `script` as the engine and runs the watcher on this thread.
  void watch(const std::string& script, std::chrono::steady_clock::duration limit = 600s) {
    auto engine = launch_engine_at(folder.engine(script));
    ASSERT_TRUE(engine) << engine.error().text;
    OutputPipe output = std::move(*engine->output);
    engine->output.reset();
    run_watcher(app.handle(), std::move(output), std::nullopt, limit);
    engine->process.terminate();
  }

  FakeApp app;
  ScriptFolder folder;
};

const Call kDidNotStart{"eval", "main", failure_script(kEngineDidNotStart)};

TEST_F(Watcher, ReadyLineNavigatesToTheAnnouncedAddressAndSetsTheBase) {
  watch(R"(echo 'starting'; echo 'QUELMAR_READY {"url":"http://127.0.0.1:9123/welcome"}'; sleep 100)");
  EXPECT_EQ(app.calls(), (std::vector<Call>{{"navigate", "main", "http://127.0.0.1:9123/welcome"}}));
  EXPECT_EQ(base_url(app), "http://127.0.0.1:9123/");
  EXPECT_EQ(app.handle().trusted_origin(), "http://127.0.0.1:9123/") << "downloads are trusted from the base address";
}

TEST_F(Watcher, ReadyLineThenExitStillHandsOver) {
  watch(R"(printf 'QUELMAR_READY {"url":"http://127.0.0.1:9000/"}\r\n')");
  EXPECT_EQ(app.calls(), (std::vector<Call>{{"navigate", "main", "http://127.0.0.1:9000/"}}));
}

TEST_F(Watcher, OnlyTheFirstReadyLineCounts) {
  watch(R"(echo 'QUELMAR_READY {"url":"http://127.0.0.1:9001/"}'; echo 'QUELMAR_READY {"url":"http://127.0.0.1:9002/"}')");
  EXPECT_EQ(app.calls(), (std::vector<Call>{{"navigate", "main", "http://127.0.0.1:9001/"}}));
  EXPECT_EQ(base_url(app), "http://127.0.0.1:9001/");
}

TEST_F(Watcher, EngineThatExitsWithoutAnnouncingFailsAtOnce) {
  // The limit is far beyond the test's own patience: only the end of the
  // stream can end this wait.
  watch("echo 'no ready line here'; exit 1", 3600s);
  EXPECT_EQ(app.calls(), std::vector<Call>{kDidNotStart});
  EXPECT_EQ(base_url(app), std::nullopt);
}

TEST_F(Watcher, SilentEngineFailsAtTheLimit) {
  watch("sleep 100", 200ms);
  EXPECT_EQ(app.calls(), std::vector<Call>{kDidNotStart});
}

TEST_F(Watcher, InvalidUtf8BeforeTheReadyLineEndsReading) {
  watch(R"(printf 'ok\n\377\376 bad\nQUELMAR_READY {"url":"http://127.0.0.1:9003/"}\n'; sleep 100)", 3600s);
  EXPECT_EQ(app.calls(), std::vector<Call>{kDidNotStart});
}

TEST_F(Watcher, UnparsableAnnouncedAddressLeavesEverythingAsItIs) {
  watch(R"(echo 'QUELMAR_READY {"url":"word"}')");
  EXPECT_TRUE(app.calls().empty());
  EXPECT_EQ(base_url(app), std::nullopt);
  EXPECT_EQ(app.handle().trusted_origin(), "");
}

TEST_F(Watcher, WithoutTheMainWindowTheBaseIsStillSet) {
  app.close_window("main");
  watch(R"(echo 'QUELMAR_READY {"url":"http://127.0.0.1:9004/"}')");
  EXPECT_TRUE(app.calls().empty());
  EXPECT_EQ(base_url(app), "http://127.0.0.1:9004/");
}

// After the ready line a line of invalid UTF-8 ends the delivery of lines,
// not the reading: the engine's later writes (more than a pipe holds) all
// succeed, and it is neither blocked nor killed for it.
TEST_F(Watcher, InvalidUtf8AfterTheReadyLineIsDrainedNotFatal) {
  auto engine = launch_engine_at(folder.engine(
      R"(echo 'QUELMAR_READY {"url":"http://127.0.0.1:9007/"}'; printf 'caf\351\n'; )"
      R"(i=0; while [ $i -lt 40 ]; do echo "still writing $i" || exit 9; sleep 0.025; i=$((i+1)); done; )"
      R"(head -c 1048576 /dev/zero || exit 8; echo 'QUELMAR_READY {"url":"http://127.0.0.1:9008/"}' || exit 7)"));
  ASSERT_TRUE(engine) << engine.error().text;
  const auto pid = static_cast<pid_t>(engine->process.id());
  OutputPipe output = std::move(*engine->output);
  engine->output.reset();
  run_watcher(app.handle(), std::move(output), std::nullopt, 600s);
  int status = -1;
  ASSERT_TRUE(eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                              : "exit status " + std::to_string(WEXITSTATUS(status)));
  EXPECT_EQ(app.calls(), (std::vector<Call>{{"navigate", "main", "http://127.0.0.1:9007/"}}));
}

// After the hand-over the watcher waits for the engine process itself.
class EngineEnds : public Watcher {
 protected:
  // Launches `script`, keeps it in Backend as the set-up step does, and
  // runs the watcher with its exit watch on a thread of its own.
  void start(const std::string& script) {
    auto engine = launch_engine_at(folder.engine(script));
    ASSERT_TRUE(engine) << engine.error().text;
    OutputPipe output = std::move(*engine->output);
    engine->output.reset();
    auto watch = engine->process.watch_exit();
    ASSERT_TRUE(watch);
    {
      auto& backend = app.handle().state<Backend>();
      std::lock_guard lock(backend.lock);
      backend.process.emplace(std::move(*engine));
    }
    watcher = std::thread(run_watcher, app.handle(), std::move(output), std::move(watch),
                          std::chrono::steady_clock::duration(600s));
  }
  ~EngineEnds() override {
    on_run_event(app.handle(), toolkit::RunEvent::Exit);
    if (watcher.joinable()) watcher.join();
  }
  std::thread watcher;
};

TEST_F(EngineEnds, ByItselfAfterTheHandOverTheLoaderPageSaysHow) {
  const struct {
    const char* script;
    const char* cause;
  } cases[] = {
      {"sleep 0.2; exit 3", "exit status 3"},
      {"exec 1>&-; sleep 0.2; exit 0", "exit status 0"},
      {"kill -KILL $$", "signal SIGKILL"},
      {"kill -SEGV $$", "signal SIGSEGV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    FakeApp fresh;
    fresh.open_window("main");
    std::swap(app, fresh);
    start(std::string(R"(echo 'QUELMAR_READY {"url":"http://127.0.0.1:9010/x"}'; )") + c.script);
    watcher.join();
    EXPECT_EQ(app.calls(),
              (std::vector<Call>{{"navigate", "main", "http://127.0.0.1:9010/x"},
                                 {"navigate", "main", "builtin:index.html"},
                                 {"eval", "main",
                                  failure_script(std::string("Quelmar's engine stopped unexpectedly (") + c.cause +
                                                 "). Restart Quelmar to continue.")}}));
    EXPECT_EQ(base_url(app), std::nullopt) << "menu commands must stop leading to a dead engine";
  }
}

// Closing its output is not ending: nothing is shown while it runs, and the
// exit path, which ends it, shows nothing either.
TEST_F(EngineEnds, ClosedOutputAndTheExitPathShowNothing) {
  const auto marker = folder.path() / "closed";
  start(R"(echo 'QUELMAR_READY {"url":"http://127.0.0.1:9011/"}'; exec 1>&-; touch ')" + marker.string() +
        "'; sleep 100");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
  ASSERT_TRUE(app.wait_for_calls(1, 30s));
  on_run_event(app.handle(), toolkit::RunEvent::Exit);
  watcher.join();
  EXPECT_EQ(app.calls(), (std::vector<Call>{{"navigate", "main", "http://127.0.0.1:9011/"}}));
  EXPECT_EQ(base_url(app), "http://127.0.0.1:9011/");
}

// An engine that floods its output before announcing itself: the shell keeps
// reading in constant memory, and the ready line that follows still counts.
class Flood : public Watcher, public ::testing::WithParamInterface<const char*> {};

TEST_P(Flood, MemoryStaysFlatAndTheReadyLineCounts) {
#ifdef QUELMAR_SANITIZED_BUILD
  GTEST_SKIP() << "hundreds of MiB through a sanitized reader: the plain build runs the floods";
#endif
  const std::size_t before = peak_resident_kib();
  watch(std::string(GetParam()) + R"(; echo; echo 'QUELMAR_READY {"url":"http://127.0.0.1:9005/"}'; sleep 100)");
  const std::size_t growth_mib = (peak_resident_kib() - before) / 1024;
  EXPECT_EQ(app.calls(), (std::vector<Call>{{"navigate", "main", "http://127.0.0.1:9005/"}}));
  EXPECT_LT(growth_mib, 16u) << "the shell held on to the engine's output";
  std::printf("[ memory ] %s: peak resident grew by %zu MiB\n", GetParam(), growth_mib);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, Flood,
    ::testing::Values("head -c 1073741824 /dev/zero | tr '\\0' 'x' | fold -w 79",  // 1 GiB of 80-byte lines
                      "head -c 104857600 /dev/zero | tr '\\0' 'x'"));             // one 100 MiB line

TEST(SetupStep, MissingEngineShowsTheLaunchFailureAndKeepsBackendEmpty) {
  FakeApp app;
  ScriptFolder folder;
  auto result = setup_step(app.handle(), [&] { return launch_engine_at(folder.path() / "quelmar-backend"); });
  ASSERT_TRUE(result);
  const auto calls = app.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].operation, "menu");
  EXPECT_EQ(calls[1], (Call{"create", "main", "index.html"}));
  EXPECT_EQ(calls[2], (Call{"eval", "main",
                            "document.getElementById('e').textContent = \"Could not start Quelmar's engine: "
                            "No such file or directory (os error 2)\";"}));
  auto& backend = app.handle().state<Backend>();
  std::lock_guard lock(backend.lock);
  EXPECT_FALSE(backend.process.has_value());
}

TEST(SetupStep, LaunchedEngineIsInBackendAndItsReadyLineNavigates) {
  FakeApp app;
  ScriptFolder folder;
  const auto engine = folder.engine(R"(echo 'QUELMAR_READY {"url":"http://127.0.0.1:9006/"}'; cat)");
  ASSERT_TRUE(setup_step(app.handle(), [&] { return launch_engine_at(engine); }));
  {
    auto& backend = app.handle().state<Backend>();
    std::lock_guard lock(backend.lock);
    ASSERT_TRUE(backend.process.has_value());
    EXPECT_FALSE(backend.process->output.has_value()) << "the output pipe went to the watcher";
  }
  ASSERT_TRUE(app.wait_for_calls(3, 30s));
  EXPECT_EQ(app.calls()[2], (Call{"navigate", "main", "http://127.0.0.1:9006/"}));
  on_run_event(app.handle(), toolkit::RunEvent::Exit);
}

TEST(SetupStep, MenuOrWindowFailureStopsBeforeTheEngine) {
  for (bool menu_fails : {true, false}) {
    FakeApp app;
    bool launched = false;
    if (menu_fails) app.fail_next_menu("no menu"); else app.fail_next_create("no window");
    auto result = setup_step(app.handle(), [&]() -> Result<EngineProcess> {
      launched = true;
      return fail("unused");
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, menu_fails ? "no menu" : "no window");
    EXPECT_FALSE(launched);
  }
}

}  // namespace
}  // namespace quelmar
