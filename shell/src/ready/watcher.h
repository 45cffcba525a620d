#pragma once
#include <chrono>

#include "engine/engine_process.h"
#include "toolkit/toolkit.h"

namespace quelmar {

inline constexpr std::chrono::seconds kReadinessLimit{90};

// Starts the reader on `pipe`, waits for the first ready payload until the
// limit, then hands the engine's address to BaseUrl and the main window, or
// shows the engine-did-not-start text. After a hand-over it goes on waiting,
// through `engine`, for the engine process to end (on_engine_end), and then,
// while a server it left behind answers, for that server's end. Runs on the
// calling thread.
void run_watcher(const toolkit::AppHandle& app, OutputPipe pipe, std::optional<ExitWatch> engine,
                 std::chrono::steady_clock::duration limit);

// run_watcher with the 90-second limit, on a detached thread.
void start_watcher(const toolkit::AppHandle& app, OutputPipe pipe, std::optional<ExitWatch> engine);

}  // namespace quelmar
