#pragma once
// The running engine, shared by the set-up step that starts it, the watcher
// that waits for its end and the exit path that stops it. A lock and an
// optional record, nothing more: empty before the launch and once the exit
// path has taken the engine out.
#include <mutex>
#include <optional>

#include "engine/engine_process.h"

namespace quelmar {

struct Backend {
  std::mutex lock;
  std::optional<EngineProcess> process;
};

}  // namespace quelmar
