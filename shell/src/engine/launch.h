#pragma once
// Starts the engine, `quelmar-backend` beside the shell's own executable.
#include <filesystem>

#include "common/result.h"
#include "engine/engine_process.h"

namespace quelmar {

// The file name of the engine on this platform.
extern const char* const kEngineFileName;

// The folder that holds the running executable; stops the program with
// "current exe" or "exe dir" when it cannot be known.
std::filesystem::path executable_folder();

// Launches `engine` with no arguments, the shell's environment and working
// folder, standard input and output on new pipes and standard error on the
// null device. A failure leaves nothing behind and returns the system error.
Result<EngineProcess> launch_engine_at(const std::filesystem::path& engine);

inline Result<EngineProcess> launch_engine() {
  return launch_engine_at(executable_folder() / kEngineFileName);
}

}  // namespace quelmar
