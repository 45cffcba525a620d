// Engine launch and shutdown on Windows with real processes: the test
// engine (test_engine.exe, built beside this test) is copied where each case
// needs it and reports what it saw in engine-report.txt.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/utf16_win.h"
#include "engine/launch.h"
#include "engine/shutdown.h"
#include "eventually.h"
#include "fake_toolkit.h"
#include "engine/backend.h"

namespace quelmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::eventually;

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A fresh folder holding the test engine as quelmar-backend.exe; removed at
// the end. `name` may hold spaces.
class EngineFolder {
 public:
  explicit EngineFolder(const std::string& name, const std::wstring& mode = L"") {
    root_ = fs::temp_directory_path() / ("quelmar-launch-" + std::to_string(GetCurrentProcessId()) + "-" +
                                         std::to_string(counter_++));
    folder_ = root_ / to_utf16(name);
    fs::create_directories(folder_);
    fs::copy_file(*executable_folder() / L"test_engine.exe", engine());
    SetEnvironmentVariableW(L"QUELMAR_TEST_ENGINE", mode.empty() ? nullptr : mode.c_str());
  }
  ~EngineFolder() {
    std::error_code ignored;
    SetEnvironmentVariableW(L"QUELMAR_TEST_ENGINE", nullptr);
    // The engine may still be letting go of its file.
    eventually([&] { return fs::remove_all(root_, ignored) != static_cast<std::uintmax_t>(-1) && !ignored; }, 10s);
  }
  fs::path root() const { return root_; }
  fs::path engine() const { return folder_ / L"quelmar-backend.exe"; }
  std::string report() const { return read_file(folder_ / L"engine-report.txt"); }

 private:
  static inline int counter_ = 0;
  fs::path root_;
  fs::path folder_;
};

std::string read_until_ready(OutputPipe& pipe) {
  std::string all;
  char buffer[512];
  while (all.find("QUELMAR_READY") == std::string::npos || all.back() != '\n') {
    auto got = pipe.read(buffer);
    if (!got || *got == 0) break;
    all.append(buffer, *got);
  }
  return all;
}

DWORD exit_code_after_end(const ProcessHandle& process) {
  HANDLE handle = reinterpret_cast<HANDLE>(process.id());
  EXPECT_EQ(WaitForSingleObject(handle, 60000), WAIT_OBJECT_0);
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(handle, &code);
  return code;
}

TEST(LaunchWin, MissingEngineGivesTheSystemErrorWithCode2) {
  EngineFolder folder("plain");
  auto engine = launch_engine_at(folder.root() / L"no-such-engine.exe");
  ASSERT_FALSE(engine);
  EXPECT_TRUE(engine.error().text.ends_with(" (os error 2)")) << engine.error().text;
  EXPECT_GT(engine.error().text.size(), std::string(" (os error 2)").size()) << "the system's text comes first";
}

// A folder with spaces, and a decoy "folder.exe" that an unquoted command
// line would start instead of the engine.
TEST(LaunchWin, EngineSeesNoArgumentsNulStderrAndTheShellsFolder) {
  EngineFolder folder("folder with spaces");
  fs::copy_file(*executable_folder() / L"test_engine.exe", folder.root() / L"folder.exe");
  auto engine = launch_engine_at(folder.engine());
  ASSERT_TRUE(engine) << engine.error().text;
  EXPECT_NE(read_until_ready(*engine->output).find("QUELMAR_READY {\"url\":"), std::string::npos);

  engine->input->close();
  ASSERT_TRUE(eventually([&] { return has_line(folder.report(), "stdin-eof"); })) << folder.report();
  const std::string report = folder.report();
  EXPECT_TRUE(has_line(report, "in-job yes")) << report;
  EXPECT_TRUE(has_line(report, "argc 1")) << report;
  EXPECT_TRUE(has_line(report, "argv0 " + to_utf8(folder.engine().wstring()))) << report;
  EXPECT_TRUE(has_line(report, "cwd " + to_utf8(fs::current_path().wstring()))) << report;
  EXPECT_TRUE(has_line(report, "stderr-nul yes")) << report;
  EXPECT_TRUE(has_line(report, "stderr-write ok")) << report;
  EXPECT_FALSE(fs::exists(folder.root() / L"engine-report.txt")) << "the decoy ran";

  engine->process.terminate();
  EXPECT_EQ(exit_code_after_end(engine->process), 1u);
}

// The run-event handler's exit sequence, with the engine in Backend.
class ShutdownWin : public ::testing::Test {
 protected:
  void store(EngineProcess engine) {
    auto& backend = app_.handle().state<Backend>();
    std::lock_guard lock(backend.lock);
    backend.process.emplace(std::move(engine));
  }
  void exit_event() { on_run_event(app_.handle(), toolkit::RunEvent::Exit); }
  testing::FakeApp app_;
};

TEST_F(ShutdownWin, ClosesInputThenTerminatesWithExitCode1) {
  EngineFolder folder("shutdown");
  auto engine = launch_engine_at(folder.engine());
  ASSERT_TRUE(engine) << engine.error().text;
  read_until_ready(*engine->output);
  HANDLE watched = nullptr;
  DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(engine->process.id()), GetCurrentProcess(),
                  &watched, 0, FALSE, DUPLICATE_SAME_ACCESS);
  ProcessHandle process(reinterpret_cast<std::intptr_t>(watched));
  engine->output.reset();
  store(std::move(*engine));

  exit_event();
  EXPECT_EQ(exit_code_after_end(process), 1u);
  EXPECT_TRUE(has_line(folder.report(), "stdin-eof")) << "the input closed before the termination";
  EXPECT_FALSE(app_.handle().state<Backend>().process.has_value());
}

TEST_F(ShutdownWin, EngineThatAlreadyEndedIsNoError) {
  EngineFolder folder("ended", L"exit");
  auto engine = launch_engine_at(folder.engine());
  ASSERT_TRUE(engine) << engine.error().text;
  char buffer[64];
  auto got = engine->output->read(buffer);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, 0u) << "end of stream once the engine is gone";
  EXPECT_EQ(exit_code_after_end(engine->process), 0u);
  engine->output.reset();
  store(std::move(*engine));

  exit_event();
  EXPECT_FALSE(app_.handle().state<Backend>().process.has_value());
}

}  // namespace
}  // namespace quelmar
