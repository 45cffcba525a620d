#pragma once
// Small shell scripts that stand in for the engine, each in a fresh folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quelmar::testing {

class ScriptFolder {
 public:
  ScriptFolder() {
    char name[] = "/tmp/quelmar-engine-test-XXXXXX";
    folder_ = ::mkdtemp(name);
  }
  ~ScriptFolder() { std::filesystem::remove_all(folder_); }
  const std::filesystem::path& path() const { return folder_; }

  // Writes an executable /bin/sh script and returns its path.
  std::filesystem::path engine(const std::string& body, const std::string& name = "quelmar-backend") const {
    const auto file = folder_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
    return file;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace quelmar::testing
