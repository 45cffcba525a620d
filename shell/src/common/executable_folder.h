#pragma once
// The folder that holds the running executable.
#include <filesystem>

#include "common/result.h"

namespace quelmar {

// The error is "current exe" (with the system's reason) when the executable's
// path cannot be known, "exe dir" when that path has no parent folder.
Result<std::filesystem::path> executable_folder();

// The folder of `executable`, or the "exe dir" error.
Result<std::filesystem::path> parent_folder(const std::filesystem::path& executable);

}  // namespace quelmar
