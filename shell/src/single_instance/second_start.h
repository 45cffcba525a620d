#pragma once
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace quelmar {

// The running instance's answer to a second start: restore and focus the
// main window. What was handed over is not looked at.
void on_second_start(const toolkit::AppHandle& app, std::vector<std::string> args,
                     std::string working_folder);

}  // namespace quelmar
