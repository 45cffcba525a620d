/*
 * Asks Windows for the running program's path, enlarging the buffer until it fits, then leaves the
 * folder to parent_folder.
 */
#include <windows.h>

#include <string>

#include "common/executable_folder.h"
#include "common/os_error.h"

namespace quelmar {

Result<std::filesystem::path> executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail("current exe: " + last_os_error().text);
    // A truncated path reports the full buffer size, so only a smaller length proves it fitted:
    // 260 characters grow to 520, then 1040.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // truncated: try again with room to spare
  }
  return parent_folder(std::filesystem::path(path));
}

}  // namespace quelmar
