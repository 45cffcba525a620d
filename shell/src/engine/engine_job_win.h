#pragma once
// The kill-on-close job every engine runs in, with whatever it starts.
#include <windows.h>

namespace quelmar {

// Created on first use and held, never closed, until the process ends; the
// system closes it then, which ends every engine in it. Null when the system
// refused it.
HANDLE engine_job();

}  // namespace quelmar
