/*
 * Shared last step of both platforms' lookups: turns an executable's path into its folder.
 */
#include "common/executable_folder.h"

namespace quelmar {

Result<std::filesystem::path> parent_folder(const std::filesystem::path& executable) {
  // A root such as "/" counts as its own parent, so has_parent_path alone would accept it.
  if (!executable.has_parent_path() || executable.parent_path() == executable) return fail("exe dir");
  return executable.parent_path();
}

}  // namespace quelmar
