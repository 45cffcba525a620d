#pragma once
// The address the engine announced, which page navigation builds on. Written
// by the watcher once the engine is ready, at most once, and never emptied;
// read by every menu command. Empty until then: the menu does nothing.
#include <mutex>
#include <optional>
#include <string>

namespace quelmar {

struct BaseUrl {
  std::mutex lock;
  std::optional<std::string> address;
};

}  // namespace quelmar
