// A stand-in engine for the Windows tests. It appends what it sees to
// engine-report.txt beside itself, one "key value" line each:
//   start <pid>, in-job yes|no (in a job object from its first statement on),
//   argc <n>, argv0 <text>, cwd <folder>, stderr-nul yes|no,
//   stderr-write ok|failed, alone yes|no (no other test engine was running:
//   each holds a named mutex for its life, as an engine on a fixed port
//   holds the port), then stdin-eof once its input has ended and saved
//   100 ms later (the work an engine does before its end).
// QUELMAR_TEST_ENGINE=exit makes it end at once with status 0; otherwise it
// prints the ready line (QUELMAR_TEST_ENGINE_URL, default
// http://127.0.0.1:8799/) and stays until it is terminated, or with
// QUELMAR_TEST_ENGINE=announce-and-exit ends with status 3 after the line.
// QUELMAR_TEST_ENGINE=launch-and-exit is a launcher: it starts a copy of
// itself as its leftover (reported "leftover <pid>"), which stays, in the
// job as everything the engine starts, until a file named leftover-end is
// beside it (then "leftover-end"), and ends with status 3 after the line.
// QUELMAR_TEST_ENGINE=exit-when-told ends with status 3 once a file named
// engine-exit is beside it (then "told to exit").
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(needed > 0 ? needed - 1 : 0, '\0');
  if (needed > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
  return out;
}

std::wstring own_folder() {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/"));
}

void report(const std::string& line) {
  const std::wstring path = own_folder() + L"\\engine-report.txt";
  if (FILE* file = _wfopen(path.c_str(), L"ab")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

bool is_null_device(HANDLE handle) {
  DWORD mode = 0;
  // A character device that is not a console: the NUL device.
  return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         !GetConsoleMode(handle, &mode);
}

}  // namespace

int main() {
  wchar_t mode[32] = L"";
  GetEnvironmentVariableW(L"QUELMAR_TEST_ENGINE", mode, 32);
  if (std::wstring(mode) == L"leftover") {
    const std::wstring end = own_folder() + L"\\leftover-end";
    while (GetFileAttributesW(end.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(50);
    report("leftover-end");
    return 0;
  }
  BOOL in_job = FALSE;
  IsProcessInJob(GetCurrentProcess(), nullptr, &in_job);
  report("start " + std::to_string(GetCurrentProcessId()));
  report(std::string("in-job ") + (in_job ? "yes" : "no"));
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  report("argc " + std::to_string(argc));
  if (argv && argc > 0) report("argv0 " + utf8(argv[0]));
  wchar_t cwd[32768];
  GetCurrentDirectoryW(32768, cwd);
  report("cwd " + utf8(cwd));
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  report(std::string("stderr-nul ") + (is_null_device(error) ? "yes" : "no"));
  DWORD written = 0;
  const bool wrote = WriteFile(error, "noise\n", 6, &written, nullptr) && written == 6;
  report(std::string("stderr-write ") + (wrote ? "ok" : "failed"));

  HANDLE alive = CreateMutexW(nullptr, FALSE, L"quelmar-test-engine-alive");
  report(std::string("alone ") + (alive && GetLastError() != ERROR_ALREADY_EXISTS ? "yes" : "no"));

  if (std::wstring(mode) == L"exit") return 0;
  if (std::wstring(mode) == L"launch-and-exit") {
    // Nothing inherited: the leftover holds none of the shell's pipes.
    SetEnvironmentVariableW(L"QUELMAR_TEST_ENGINE", L"leftover");
    wchar_t self[32768];
    GetModuleFileNameW(nullptr, self, 32768);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(self, nullptr, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &started)) {
      report("leftover " + std::to_string(started.dwProcessId));
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
    }
  }

  wchar_t url[1024] = L"http://127.0.0.1:8799/";
  GetEnvironmentVariableW(L"QUELMAR_TEST_ENGINE_URL", url, 1024);
  const std::string line = "engine starting\nQUELMAR_READY {\"url\":\"" + utf8(url) + "\"}\n";
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
  if (std::wstring(mode) == L"announce-and-exit" || std::wstring(mode) == L"launch-and-exit") return 3;
  if (std::wstring(mode) == L"exit-when-told") {  // once the test makes the file engine-exit
    const std::wstring told = own_folder() + L"\\engine-exit";
    while (GetFileAttributesW(told.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(50);
    report("told to exit");
    return 3;
  }

  char buffer[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  report("stdin-eof");
  Sleep(100);
  report("saved");
  Sleep(INFINITE);  // until the shell terminates it
}
