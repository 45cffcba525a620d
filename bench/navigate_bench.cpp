// Latency from the engine writing its ready line to the toolkit receiving
// the navigation request: the shell's watcher and reader on a real pipe, the
// fake toolkit recording the request. The floor is one thread blocked in
// read() on the same kind of pipe, waking the measuring thread as the
// fake toolkit does when it records a call.
//
//   bench_navigate RUNS      RUNS samples of each, turn about, in this process
//   bench_navigate --fresh   one sample of each (floor first): the shell's
//                            path as the product meets it, once per process,
//                            with threads that have never allocated
//
// Prints one JSON object per line: {"which":..., "us":[samples...]}.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_process.h"
#include "fake_toolkit.h"
#include "ready/watcher.h"

using namespace quelmar;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string kReady = "QUELMAR_READY {\"url\":\"http://127.0.0.1:8790/\"}\n";

void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
}

double shell_once() {
  testing::FakeApp app;
  app.open_window("main");
  int fds[2];
  make_pipe(fds);
  std::thread watcher([&app, fd = fds[0]] { run_watcher(app.handle(), OutputPipe(OwnedHandle(fd)), std::nullopt, 60s); });
  // Both threads are blocked (the reader in read(), the watcher on its
  // channel) well before the line is written.
  std::this_thread::sleep_for(5ms);
  const auto start = Clock::now();
  if (::write(fds[1], kReady.data(), kReady.size()) != static_cast<ssize_t>(kReady.size())) std::exit(1);
  // Blocking waits on both sides (no spinning: on two cores a spinning
  // thread would take the core the others need).
  if (!app.wait_for_calls(1, std::chrono::milliseconds(60000))) std::exit(1);
  const auto seen = Clock::now();
  if (app.calls()[0].operation != "navigate") {
    std::fprintf(stderr, "expected a navigation, got %s\n", app.calls()[0].operation.c_str());
    std::exit(1);
  }
  ::close(fds[1]);
  watcher.join();
  return std::chrono::duration<double, std::micro>(seen - start).count();
}

double floor_once() {
  int fds[2];
  make_pipe(fds);
  std::mutex lock;
  std::condition_variable woken;
  bool arrived = false;
  std::thread reader([&, fd = fds[0]] {
    char buffer[8192];
    if (::read(fd, buffer, sizeof buffer) > 0) {
      std::lock_guard guard(lock);
      arrived = true;
      woken.notify_all();
    }
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  });
  std::this_thread::sleep_for(5ms);
  const auto start = Clock::now();
  if (::write(fds[1], kReady.data(), kReady.size()) != static_cast<ssize_t>(kReady.size())) std::exit(1);
  {
    std::unique_lock guard(lock);
    woken.wait(guard, [&] { return arrived; });
  }
  const auto seen = Clock::now();
  ::close(fds[1]);
  reader.join();
  return std::chrono::duration<double, std::micro>(seen - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool fresh = argc > 1 && std::string(argv[1]) == "--fresh";
  const int runs = fresh ? 1 : argc > 1 ? std::atoi(argv[1]) : 300;
  std::vector<double> shell, floor;
  for (int i = 0; i < runs; ++i) {
    floor.push_back(floor_once());
    shell.push_back(shell_once());
  }
  auto print = [](const char* which, const std::vector<double>& v) {
    std::printf("{\"which\":\"%s\",\"us\":[", which);
    for (std::size_t i = 0; i < v.size(); ++i) std::printf("%s%.2f", i ? "," : "", v[i]);
    std::printf("]}\n");
  };
  print("shell", shell);
  print("floor", floor);
}
