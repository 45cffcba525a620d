#pragma once
// An engine process that ended while its address still answered (a server
// it started lives on): the stopped text waits here for the first page of
// the main window that can no longer reach that address. Written by the
// watcher, at most once; read on every failed load.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quelmar {

struct EngineGone {
  std::mutex lock;
  // The script that writes the stopped text into the loader page; nothing
  // while the engine runs.
  std::optional<std::string> loader_script;
  // That text itself, for screen readers.
  std::string text;
  // Origins that were the engine's: the announced address's and the base
  // address's ("http://127.0.0.1:8788").
  std::vector<std::string> origins;
};

}  // namespace quelmar
