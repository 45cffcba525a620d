/*
 * Closes the descriptor behind an OwnedHandle, narrowing the stored integer to int.
 */
#include <unistd.h>

#include "common/owned_handle.h"

namespace quelmar {

void close_os_handle(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace quelmar
