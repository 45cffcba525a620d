/*
 * Asks the kernel for the running program's path through a /proc link, then leaves the folder to
 * parent_folder.
 */
#include <system_error>

#include "common/executable_folder.h"

namespace quelmar {

Result<std::filesystem::path> executable_folder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("current exe: " + error.message());
  return parent_folder(executable);
}

}  // namespace quelmar
