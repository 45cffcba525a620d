#pragma once
// The limits a second start keeps to while it looks for the running instance
// and hands over to it, the same on every platform.
#include <chrono>
#include <cstddef>

namespace quelmar {

// Looking for the running instance's receiver: this many attempts, with this
// pause after each that finds nothing (about one second in all).
inline constexpr int kFindAttempts = 40;
inline constexpr std::chrono::milliseconds kFindPause{25};

// The whole hand-over waits no longer than this for the running instance;
// then the second start ends with status 0 all the same.
inline constexpr std::chrono::milliseconds kHandOverBound{10000};

// The most a running instance takes in one hand-over. It carries a folder
// and the arguments of a command line (Windows allows 32,767 characters for
// the whole line), so anything larger comes from no second start of ours:
// it is refused unread, before any decoding, and neither holds up the
// window nor takes memory.
inline constexpr std::size_t kHandOverPayloadLimit = 1024 * 1024;
// The most pieces (folder and arguments) in one: a Windows command line holds
// at most 16,384 arguments. Each piece is a string of its own, so this, not
// the size, bounds the time the window spends decoding.
inline constexpr std::size_t kHandOverPieceLimit = 32768;

}  // namespace quelmar
