// Engine launch on Windows: CreateProcessW with the engine's standard streams
// on anonymous pipes and the NUL device, and only those three handles
// inherited. The engine starts suspended and joins a kill-on-close job before
// it runs, so neither it nor what it starts can outlive the shell, however the
// shell ends.
#include <windows.h>

#include <string>
#include <vector>

#include "common/os_error.h"
#include "common/owned_handle_win.h"
#include "engine/engine_job_win.h"
#include "engine/launch.h"

namespace quelmar {

const char* const kEngineFileName = "quelmar-backend.exe";

namespace {

struct PipePair {
  OwnedHandle read_end;
  OwnedHandle write_end;
};

// A pipe whose engine end is inheritable and whose shell end is not.
Result<PipePair> make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::unexpected(last_os_error());
  PipePair pair{own_handle(read_end), own_handle(write_end)};
  HANDLE shell_end = child_reads ? write_end : read_end;
  if (!SetHandleInformation(shell_end, HANDLE_FLAG_INHERIT, 0)) return std::unexpected(last_os_error());
  return pair;
}

// One argument as the C runtime's parser reads it back: quoted, with the
// backslashes before a quote (or before the closing quote) doubled.
std::wstring quote_argument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

class AttributeList {
 public:
  Result<void> init_with_handles(const std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::unexpected(last_os_error());
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   const_cast<HANDLE*>(handles.data()), handles.size() * sizeof(HANDLE),
                                   nullptr, nullptr)) {
      return std::unexpected(last_os_error());
    }
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }
  ~AttributeList() {
    if (initialized_) DeleteProcThreadAttributeList(get());
  }

 private:
  std::vector<char> storage_;
  bool initialized_ = false;
};

}  // namespace

HANDLE engine_job() {
  static const HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);  // not inheritable
    if (!created) return HANDLE{nullptr};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(created);
      return HANDLE{nullptr};
    }
    return created;
  }();
  return job;
}

Result<EngineProcess> launch_engine_at(const std::filesystem::path& engine) {
  auto input = make_pipe(/*child_reads=*/true);
  if (!input) return std::unexpected(input.error());
  auto output = make_pipe(/*child_reads=*/false);
  if (!output) return std::unexpected(output.error());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle null_device = own_handle(CreateFileW(L"\\\\.\\NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!null_device.valid()) {
    return fail("failed to open NUL device for child stderr: " + last_os_error().text);
  }

  // Inheritance is on, but only these three handles reach the engine.
  const std::vector<HANDLE> inherited{as_handle(input->read_end), as_handle(output->write_end),
                                      as_handle(null_device)};
  AttributeList attributes;
  if (auto made = attributes.init_with_handles(inherited); !made) return std::unexpected(made.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = inherited[2];
  startup.lpAttributeList = attributes.get();

  // The full path names the program; the quoted command line is only what
  // the engine sees as its argument 0.
  const std::wstring application = engine.wstring();
  std::wstring command_line = quote_argument(application);
  // Started suspended, so that it is in the job before its first
  // instruction and whatever it starts is in the job too.
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                          CREATE_SUSPENDED,
                      nullptr, nullptr, &startup.StartupInfo, &created)) {
    return std::unexpected(last_os_error());
  }
  ProcessHandle process(reinterpret_cast<std::intptr_t>(created.hProcess));
  OwnedHandle main_thread = own_handle(created.hThread);

  // The engine's ends now belong to the engine alone.
  input->read_end.reset();
  output->write_end.reset();
  null_device.reset();

  // Best effort: without the job the engine is still stopped at a normal exit.
  if (HANDLE job = engine_job()) AssignProcessToJobObject(job, created.hProcess);
  if (ResumeThread(created.hThread) == static_cast<DWORD>(-1)) {
    const Error error = last_os_error();
    process.terminate();  // never ran: nothing may be left behind
    return std::unexpected(error);
  }

  return EngineProcess{.process = std::move(process),
                       .main_thread = std::move(main_thread),
                       .input = InputPipe(std::move(input->write_end)),
                       .output = OutputPipe(std::move(output->read_end))};
}

}  // namespace quelmar
