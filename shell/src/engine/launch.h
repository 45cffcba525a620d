#pragma once
// Starts the engine, `quelmar-backend` beside the shell's own executable.
#include <filesystem>

#include "common/executable_folder.h"
#include "common/process_end.h"
#include "common/result.h"
#include "engine/engine_process.h"

namespace quelmar {

// The file name of the engine on this platform.
extern const char* const kEngineFileName;

// Launches `engine` with no arguments, the shell's environment and working
// folder, standard input and output on new pipes and standard error on the
// null device. A failure leaves nothing behind and returns the system error.
Result<EngineProcess> launch_engine_at(const std::filesystem::path& engine);

// The engine beside the shell. Not knowing the shell's own folder is a fatal
// stop ("current exe", "exe dir"): it cannot happen to a program started the
// normal way.
inline Result<EngineProcess> launch_engine() {
  const auto folder = executable_folder();
  if (!folder) fatal_stop(folder.error().text);
  return launch_engine_at(*folder / kEngineFileName);
}

}  // namespace quelmar
