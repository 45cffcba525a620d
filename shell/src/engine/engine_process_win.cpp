// The engine process record on Windows: the process handle, terminated and
// waited for briefly, and a duplicate of it to watch for the end.
#include <windows.h>

#include <algorithm>

#include "common/os_error.h"
#include "common/owned_handle_win.h"
#include "engine/engine_job_win.h"
#include "engine/engine_process.h"

namespace quelmar {

Result<std::size_t> OutputPipe::read(std::span<char> buffer) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_.get()), buffer.data(), want, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return 0;
      return std::unexpected(os_error(static_cast<long>(error)));
    }
    // A zero-byte write by the engine reads as zero bytes, not end of stream.
    if (got > 0 || want == 0) return got;
  }
}

ProcessHandle::~ProcessHandle() {
  if (id_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(id_));
}

void ProcessHandle::terminate() {
  if (id_ == kNone) return;
  TerminateProcess(reinterpret_cast<HANDLE>(id_), 1);
  // Termination completes asynchronously: wait (briefly) until the engine is
  // really gone, so that nothing of it (its port, say) is still held when a
  // new instance starts its own.
  WaitForSingleObject(reinterpret_cast<HANDLE>(id_), 2000);
}

void ProcessHandle::release_ended() {
  if (id_ == kNone) return;
  CloseHandle(reinterpret_cast<HANDLE>(id_));
  id_ = kNone;
}

bool ProcessHandle::leftovers_running() const {
  // The job holds every process the engine started (nothing may break away),
  // so no active process in it means nothing of the engine is left.
  HANDLE job = engine_job();
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!job || !QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                         nullptr)) {
    return true;
  }
  return accounting.ActiveProcesses > 0;
}

std::optional<ExitWatch> ProcessHandle::watch_exit() const {
  if (id_ == kNone) return std::nullopt;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(id_), GetCurrentProcess(), &copy,
                       SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
    return std::nullopt;
  }
  return ExitWatch(id_, own_handle(copy));
}

EngineEnd ExitWatch::wait() {
  HANDLE process = as_handle(handle_);
  DWORD code = 0;
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) return {};
  return {EngineEnd::Kind::Exited, code, {}};
}

}  // namespace quelmar
