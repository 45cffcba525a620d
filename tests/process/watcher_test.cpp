// The set-up step and the watcher with real engines: what the user ends up
// seeing (navigation or failure text) and what BaseUrl holds.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/backend.h"
#include "engine/launch.h"
#include "engine/shutdown.h"
#include "engine_script.h"
#include "proc_text.h"
#include "eventually.h"
#include "failure/failure_display.h"
#include "failure/texts.h"
#include "fake_toolkit.h"
#include "main/setup.h"
#include "menu/base_url.h"
#include "menu/menu.h"
#include "ready/engine_end.h"
#include "ready/engine_reach.h"
#include "ready/watcher.h"
#include "toolkit/core.h"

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
using testing::read_text;

// Running: a zombie that nobody of ours reaps counts as ended.
bool process_running(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  return !stat.empty() && stat.find(") Z") == std::string::npos;
}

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
// The same text, told to screen readers.
const Call kDidNotStartTold{"announce", "main", std::string(kEngineDidNotStart)};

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
  EXPECT_EQ(app.calls(), (std::vector<Call>{kDidNotStart, kDidNotStartTold}));
  EXPECT_EQ(base_url(app), std::nullopt);
}

TEST_F(Watcher, SilentEngineFailsAtTheLimit) {
  watch("sleep 100", 200ms);
  EXPECT_EQ(app.calls(), (std::vector<Call>{kDidNotStart, kDidNotStartTold}));
}

TEST_F(Watcher, InvalidUtf8BeforeTheReadyLineEndsReading) {
  watch(R"(printf 'ok\n\377\376 bad\nQUELMAR_READY {"url":"http://127.0.0.1:9003/"}\n'; sleep 100)", 3600s);
  EXPECT_EQ(app.calls(), (std::vector<Call>{kDidNotStart, kDidNotStartTold}));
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
    engine_pid = static_cast<pid_t>(engine->process.id());
    {
      auto& backend = app.handle().state<Backend>();
      std::lock_guard lock(backend.lock);
      backend.process.emplace(std::move(*engine));
    }
    watcher = std::thread(run_watcher, app.handle(), std::move(output), std::move(watch),
                          std::chrono::steady_clock::duration(600s));
  }
  ~EngineEnds() override { exit(); }
  // The shell's exit: the engine is stopped, and the watcher, which may be
  // watching what the engine left behind, returns.
  void exit() {
    on_run_event(app.handle(), toolkit::RunEvent::Exit);
    if (watcher.joinable()) watcher.join();
  }
  bool engine_reaped() const { return ::kill(engine_pid, 0) != 0 && errno == ESRCH; }
  std::thread watcher;
  pid_t engine_pid = -1;
};

TEST_F(EngineEnds, ByItselfAfterTheHandOverTheLoaderPageSaysHowAndTheMenuShowsItAgain) {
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
    // Nothing listens on port 9 of the loopback address (discard).
    start(std::string(R"(echo 'QUELMAR_READY {"url":"http://127.0.0.1:9/x"}'; )") + c.script);
    watcher.join();
    // Reaped at once, not left a zombie until the exit.
    EXPECT_TRUE(::kill(engine_pid, 0) != 0 && errno == ESRCH) << "engine " << engine_pid << " not reaped";
    const std::string text =
        std::string("Quelmar's engine stopped unexpectedly (") + c.cause + "). Restart Quelmar to continue.";
    const Call stopped{"eval", "main", failure_script(text)};
    const Call told{"announce", "main", text};
    const Call loader{"navigate", "main", "builtin:index.html"};
    EXPECT_EQ(app.calls(), (std::vector<Call>{{"navigate", "main", "http://127.0.0.1:9/x"}, loader, stopped, told}));
    EXPECT_EQ(base_url(app), "http://127.0.0.1:9/") << "the base address is set once and never emptied";
    // Each menu command shows the loader page and the text again, and tells
    // it, never the address nobody serves.
    on_menu_event(app.handle(), "setup");
    on_menu_event(app.handle(), "chat");
    EXPECT_EQ(app.calls(), (std::vector<Call>{{"navigate", "main", "http://127.0.0.1:9/x"}, loader, stopped, told,
                                              loader, stopped, told, loader, stopped, told}));
  }
}

// A listening socket on the loopback address for the duration of a test.
// By `answer`: never accepted (a child that inherited the engine's socket
// and never serves: the kernel still queues connections), or each
// connection accepted, read, given `answer` and closed. Once hushed, it
// still takes connections but answers none of them (a server that hangs,
// or a leftover that holds its socket).
class Listener {
 public:
  explicit Listener(int family, std::optional<std::string> answer = "HTTP/1.0 404 Not Found\r\n\r\n")
      : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      length = sizeof v6;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    if (!answer) return;
    server_ = std::thread([this, answer = *answer] {
      std::vector<int> held;
      for (;;) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) break;  // shut down
        if (hushed_) {
          held.push_back(client);
          continue;
        }
        char request[512];
        (void)!::recv(client, request, sizeof request, 0);
        (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(client);
        ++answered_;
      }
      for (int client : held) ::close(client);
    });
  }
  ~Listener() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    if (server_.joinable()) server_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int answered() const { return answered_; }
  void hush() { hushed_ = true; }

 private:
  int fd_;
  int port_ = 0;
  std::atomic<int> answered_ = 0;
  std::atomic<bool> hushed_ = false;
  std::thread server_;
};

// A launcher: the process the shell started exits 0 while the server it
// announced (here the test's own) goes on answering. The page stays, no text
// is shown while the watch looks at what is left and at the address, and the
// menu keeps leading to the engine's pages.
TEST_F(EngineEnds, WhoseServerStillAnswersChangesNothing) {
  Listener v4(AF_INET);
  Listener v6(AF_INET6);
  ASSERT_NE(v4.port(), 0);
  ASSERT_NE(v6.port(), 0);
  const struct {
    std::string host;
    Listener& server;
  } cases[] = {{"127.0.0.1", v4}, {"[::1]", v6}, {"localhost", v4}, {"localhost", v6}};
  for (const auto& c : cases) {
    const std::string port = std::to_string(c.server.port());
    const std::string base = "http://127.0.0.1:" + port + "/";
    const std::string announced = "http://" + c.host + ":" + port + "/app";
    SCOPED_TRACE(announced);
    FakeApp fresh;
    fresh.open_window("main");
    std::swap(app, fresh);
    const int answered = c.server.answered();
    start(R"(echo 'QUELMAR_READY {"url":")" + announced + R"("}'; exit 0)");
    // The check at the engine's end, then the watch's looks: nothing is left
    // of the engine (the check again), and the address (one request).
    ASSERT_TRUE(eventually([&] { return engine_reaped() && c.server.answered() >= answered + 3; }));
    on_menu_event(app.handle(), "setup");
    EXPECT_EQ(app.calls(), (std::vector<Call>{{"navigate", "main", announced}, {"navigate", "main", base + "setup"}}));
    EXPECT_EQ(base_url(app), base);
    exit();
  }
}

// A launcher's server that goes later is told within a few seconds, with no
// page and no user, by whichever sign shows it: everything the engine left
// running has ended (here the socket is still taken but never answered, so
// nothing else tells), or the address refuses connections while a leftover
// of the engine's lives on.
TEST_F(EngineEnds, WhoseServerGoesLaterIsToldWithNoPageOrUser) {
  const Call loader{"navigate", "main", "builtin:index.html"};
  const Call stopped{"eval", "main", failure_script(engine_stopped_text("exit status 0"))};
  const Call told{"announce", "main", engine_stopped_text("exit status 0")};
  for (const bool leftover_ends : {true, false}) {
    SCOPED_TRACE(leftover_ends ? "the leftover ends, the socket stays" : "the socket closes, a leftover stays");
    FakeApp fresh;
    fresh.open_window("main");
    std::swap(app, fresh);
    std::optional<Listener> server(std::in_place, AF_INET);
    const std::string announced = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
    const auto child_file = folder.path() / "child";
    std::filesystem::remove(child_file);
    start("sleep 1000 >/dev/null & echo $! > '" + child_file.string() + R"('; echo 'QUELMAR_READY {"url":")" +
          announced + R"("}'; exit 0)");
    ASSERT_TRUE(eventually([&] { return engine_reaped() && server->answered() >= 1; }));
    const pid_t child = std::stoi(read_text(child_file));
    const std::vector<Call> handed_over{{"navigate", "main", announced}};
    EXPECT_EQ(app.calls(), handed_over);
    const auto gone = std::chrono::steady_clock::now();
    if (leftover_ends) {
      server->hush();
      ::kill(child, SIGKILL);
    } else {
      server.reset();
    }
    ASSERT_TRUE(app.wait_for_calls(4, 30s));
    std::printf("[ timing ] %s: stopped text %.2f s after the server went\n",
                leftover_ends ? "leftover ended" : "socket closed",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count());
    EXPECT_EQ(app.calls(), (std::vector<Call>{{"navigate", "main", announced}, loader, stopped, told}));
    exit();
    // The exit path ends what the engine left behind.
    EXPECT_TRUE(eventually([&] { return !process_running(child); }));
  }
}

// Served means answered: a socket that a leftover child holds and never
// serves counts as gone, as do a closed port and a server that answers
// something other than HTTP. An https server is known by any answer, or by
// closing the connection at once. Refusing is only for a closed port: a
// socket that takes the connection, answered or not, is someone's.
TEST(EngineReach, OnlyAnAnswerCountsAsServed) {
  const struct {
    const char* label;
    const char* scheme;
    std::optional<std::string> answer;  // nothing: never accepted
    bool closed_port;
    bool served;
    bool refuses;
  } cases[] = {
      {"HTTP status line", "http", "HTTP/1.1 503 Service Unavailable\r\n\r\n", false, true, false},
      {"HTTP/1.0 status line", "http", "HTTP/1.0 200 OK\r\n\r\n", false, true, false},
      {"never accepted", "http", std::nullopt, false, false, false},
      {"accepted and closed", "http", "", false, false, false},
      {"not HTTP", "http", "SSH-2.0-OpenSSH_9.2\r\n", false, false, false},
      {"closed port", "http", "", true, false, true},
      {"https server closing a plain request", "https", "", false, true, false},
      {"https socket never accepted", "https", std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int port;
    std::optional<Listener> server;
    if (c.closed_port) {
      port = Listener(AF_INET, std::nullopt).port();  // closed again at once
    } else {
      server.emplace(AF_INET, c.answer);
      port = server->port();
    }
    ASSERT_NE(port, 0);
    const auto url = parse_url(std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port) + "/app?x=1");
    ASSERT_TRUE(url);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(engine_still_answers(*url), c.served);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, kReachLimit + kAnswerLimit + 2s) << "the check is bounded";
    EXPECT_EQ(engine_refuses(*url), c.refuses);
  }
}

TEST(EngineReach, StatusLines) {
  const struct {
    const char* answer;
    bool http;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", true}, {"HTTP/1.0 404 ", true}, {"HTTP/1.1 101", true},
      {"HTTP/1.1 20", false},  // cut short
      {"HTTP/2 200 OK\r\n", false}, {"http/1.1 200 OK", false}, {"HTTP/1.1 2x0 OK", false},
      {" HTTP/1.1 200 OK", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_http_answer(c.answer), c.http) << c.answer;
}

// An engine whose server outlived it and then went too: nothing is shown
// while the address answers, and the main window's first page that can no
// longer reach the engine's origin (the announced one, or the base address)
// brings the stopped text. Other origins and other windows change nothing.
TEST_F(EngineEnds, WhoseServerGoesLaterIsToldAtTheFirstPageThatCannotConnect) {
  const Call loader{"navigate", "main", "builtin:index.html"};
  const Call stopped{"eval", "main", failure_script(engine_stopped_text("exit status 0"))};
  const Call told{"announce", "main", engine_stopped_text("exit status 0")};
  for (const char* failing : {"announced", "base"}) {
    SCOPED_TRACE(failing);
    FakeApp fresh;
    fresh.open_window("main");
    std::swap(app, fresh);
    app.handle().core()->on_unreachable = on_page_unreachable;
    std::optional<Listener> server(std::in_place, AF_INET);
    const std::string port = std::to_string(server->port());
    const std::string announced = "http://localhost:" + port + "/app";
    const std::string base = "http://127.0.0.1:" + port + "/";
    // Before the hand-over no origin is the engine's: a page that cannot
    // connect is the page's matter.
    EXPECT_FALSE(app.page_unreachable("main", announced));
    start(R"(echo 'QUELMAR_READY {"url":")" + announced + R"("}'; exit 0)");
    // The check at the engine's end has been answered.
    ASSERT_TRUE(eventually([&] { return engine_reaped() && server->answered() >= 1; }));
    const std::vector<Call> handed_over{{"navigate", "main", announced}};
    ASSERT_EQ(app.calls(), handed_over);
    // Pages fail at once, well before the watch could tell.
    server.reset();
    EXPECT_FALSE(app.page_unreachable("main", "http://127.0.0.1:9/elsewhere"));
    EXPECT_FALSE(app.page_unreachable("other", announced));
    EXPECT_EQ(app.calls(), handed_over);
    EXPECT_TRUE(app.page_unreachable("main", std::string(failing) == "base" ? base + "setup" : announced + "#top"));
    EXPECT_EQ(app.calls(), (std::vector<Call>{{"navigate", "main", announced}, loader, stopped, told}));
    // The menu shows the text from now on, and tells it.
    on_menu_event(app.handle(), "chat");
    EXPECT_EQ(app.calls(),
              (std::vector<Call>{{"navigate", "main", announced}, loader, stopped, told, loader, stopped, told}));
    exit();
  }
}

// An engine that runs on while its address no longer answers (its server
// ended behind a launcher that lives on): each main-window page of its
// origin that cannot connect brings the loader page, which says so, and the
// menu still leads to the engine's pages. Other origins and windows are
// the page's matter.
TEST_F(EngineEnds, ThatRunsButDoesNotAnswerIsToldAtEachPageThatCannotConnect) {
  app.handle().core()->on_unreachable = on_page_unreachable;
  const std::string base = "http://127.0.0.1:9/";
  start(R"(echo 'QUELMAR_READY {"url":")" + base + R"("}'; exec sleep 600)");
  ASSERT_TRUE(eventually([&] { return base_url(app) == base; }));
  const std::string text = engine_unreachable_text(base);
  const std::vector<Call> told{
      {"navigate", "main", "builtin:index.html"}, {"eval", "main", failure_script(text)}, {"announce", "main", text}};
  const struct {
    const char* label;
    std::string address;
    bool told;
  } cases[] = {
      {"main", base, true},
      {"main", base + "setup?tab=2#top", true},
      {"main", base, true},  // again: each failure is told
      {"main", "http://127.0.0.1:10/", false},
      {"main", "https://example.com/", false},
      {"other", base, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.address);
    const std::size_t before = app.calls().size();
    EXPECT_EQ(app.page_unreachable(c.label, c.address), c.told);
    const std::vector<Call> calls = app.calls();
    EXPECT_EQ(std::vector<Call>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              c.told ? told : std::vector<Call>{});
  }
  on_menu_event(app.handle(), "chat");
  EXPECT_EQ(app.calls().back(), (Call{"navigate", "main", base}));
  EXPECT_TRUE(process_running(engine_pid));
  exit();
}

TEST(EngineReach, OnlyLoopbackAddressesAreTried) {
  using Addresses = std::vector<Loopback>;
  const struct {
    const char* announced;
    std::optional<Addresses> addresses;
    int port;
  } cases[] = {
      {"http://127.0.0.1:9000/", Addresses{Loopback::V4}, 9000},
      {"http://[::1]/", Addresses{Loopback::V6}, 80},
      {"https://localhost/app", Addresses{Loopback::V4, Loopback::V6}, 443},
      {"http://LOCALHOST:8080/", Addresses{Loopback::V4, Loopback::V6}, 8080},
      // Never a connection to anything but this machine's loopback address.
      {"http://example.com:9000/", std::nullopt, 0},
      {"http://10.0.0.1:9000/", std::nullopt, 0},
      {"http://localhost.example.com:9000/", std::nullopt, 0},
      {"file:///srv/app", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    const auto url = parse_url(c.announced);
    ASSERT_TRUE(url);
    const auto target = reach_target(*url);
    ASSERT_EQ(target.has_value(), c.addresses.has_value());
    if (!target) continue;
    EXPECT_EQ(target->addresses, *c.addresses);
    EXPECT_EQ(target->port, c.port);
  }
}

// Later ready lines reach nobody: the watcher let go of the channel with the
// first payload, so a flood of them after the hand-over is dropped as it is
// read, not kept.
TEST_F(EngineEnds, ReadyFloodAfterTheHandOverKeepsMemoryFlat) {
#ifdef QUELMAR_SANITIZED_BUILD
  GTEST_SKIP() << "hundreds of MiB through a sanitized reader: the plain build runs the floods";
#endif
  const auto marker = folder.path() / "flooded";
  const std::size_t before = peak_resident_kib();
  // 160 MiB of ready lines, each a usable announcement of its own.
  start(R"(echo 'QUELMAR_READY {"url":"http://127.0.0.1:9012/"}'; )"
        R"(yes 'QUELMAR_READY {"url":"http://127.0.0.1:9013/later"}' | head -c 167772160; touch ')" +
        marker.string() + "'; sleep 100");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }, 300s));
  const std::size_t growth_mib = (peak_resident_kib() - before) / 1024;
  std::printf("[ memory ] 160 MiB of ready lines after the hand-over: peak resident grew by %zu MiB\n",
              growth_mib);
  EXPECT_LT(growth_mib, 24u) << "later payloads were kept";
  EXPECT_EQ(app.calls(), (std::vector<Call>{{"navigate", "main", "http://127.0.0.1:9012/"}}));
}

TEST(ExitEvent, ReachesTheHandlerOnceHoweverOftenTheExitComes) {
  FakeApp app;
  int exits = 0;
  app.handle().core()->on_run_event = [&](const toolkit::AppHandle&, toolkit::RunEvent event) {
    if (event == toolkit::RunEvent::Exit) ++exits;
  };
  // The loop's end after a session end, or a close racing a signal.
  toolkit::deliver_exit_event(*app.handle().core());
  toolkit::deliver_exit_event(*app.handle().core());
  EXPECT_EQ(exits, 1);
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
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].operation, "menu");
  EXPECT_EQ(calls[1], (Call{"create", "main", "index.html"}));
  EXPECT_EQ(calls[2], (Call{"eval", "main",
                            "document.getElementById('e').textContent = \"Could not start Quelmar's engine: "
                            "No such file or directory (os error 2)\";"}));
  EXPECT_EQ(calls[3], (Call{"announce", "main", "Could not start Quelmar's engine: No such file or directory (os error 2)"}));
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
