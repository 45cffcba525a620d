#include "engine/shutdown.h"

#include <thread>

#include "engine/backend.h"

namespace quelmar {

void on_run_event(const toolkit::AppHandle& app, toolkit::RunEvent event) {
  if (event != toolkit::RunEvent::Exit) return;
  auto& backend = app.state<Backend>();
  // Held through the grace period: nothing else may touch the engine while
  // it is being stopped.
  std::lock_guard lock(backend.lock);
  std::optional<EngineProcess> engine = std::exchange(backend.process, std::nullopt);
  if (!engine) return;
  if (engine->input) engine->input->close();
  std::this_thread::sleep_for(kShutdownGrace);
  engine->process.terminate();
  // Releasing the record closes what it still holds.
}

}  // namespace quelmar
