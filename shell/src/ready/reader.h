#pragma once
#include "engine/engine_process.h"
#include "ready/channel.h"

namespace quelmar {

inline constexpr std::size_t kReadChunk = 8192;

// Reads the engine's output to its end, sending the payload of every ready
// line; closes the pipe and drops the sender when it stops.
void run_reader(OutputPipe pipe, PayloadSender sender);

}  // namespace quelmar
