/*
 * Closes the HANDLE that an OwnedHandle stores as an integer.
 */
#include "common/owned_handle_win.h"

namespace quelmar {

void close_os_handle(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace quelmar
