#pragma once
// Set once the loader page has told the user that the engine stopped: menu
// commands then show that page and its text again, instead of leading to
// pages nobody serves any more. Written by the watcher, at most once; read
// by every menu command.
#include <mutex>
#include <optional>
#include <string>

namespace quelmar {

struct EngineStopped {
  std::mutex lock;
  // The script that writes the stopped text into the loader page, and the
  // text, which screen readers are told each time it is shown.
  std::optional<std::string> loader_script;
  std::string text;
};

}  // namespace quelmar
