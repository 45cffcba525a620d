#pragma once
// The two application-wide managed values. Each is a lock and an optional
// value, nothing more; "empty" is a state of its own.
#include <mutex>
#include <optional>
#include <string>

#include "engine/engine_process.h"

namespace quelmar {

struct Backend {
  std::mutex lock;
  std::optional<EngineProcess> process;
};

struct BaseUrl {
  std::mutex lock;
  std::optional<std::string> address;
};

}  // namespace quelmar
