#pragma once
// OwnedHandle and Win32 HANDLEs: both null and INVALID_HANDLE_VALUE mean
// "no handle" to the functions that return one.
#include <windows.h>

#include "common/owned_handle.h"

namespace quelmar {

inline HANDLE as_handle(const OwnedHandle& owned) { return reinterpret_cast<HANDLE>(owned.get()); }

inline OwnedHandle own_handle(HANDLE handle) {
  return handle && handle != INVALID_HANDLE_VALUE ? OwnedHandle(reinterpret_cast<std::intptr_t>(handle))
                                                  : OwnedHandle();
}

}  // namespace quelmar
