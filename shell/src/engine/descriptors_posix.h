#pragma once
// Descriptor hygiene for the engine's child between fork and exec. Every
// function here is async-signal-safe.

namespace quelmar {

// Marks every descriptor from `first` on close-on-exec: close_range where
// the kernel has it (5.11 and later), else mark_close_on_exec_slowly.
void mark_close_on_exec_from(int first, int fallback_limit);

// The fallback: the descriptors listed in /proc/self/fd, or, without /proc,
// every number from `first` below `fallback_limit`.
void mark_close_on_exec_slowly(int first, int fallback_limit);

// The highest descriptor number worth trying without /proc, read before
// fork (the soft open-file limit, capped).
int descriptor_limit();

}  // namespace quelmar
