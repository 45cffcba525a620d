#pragma once
// The application's one window: its label, by which every part of the shell
// finds it, and its settings.
#include <string_view>

#include "toolkit/toolkit.h"

namespace quelmar {

inline constexpr std::string_view kMainWindow = "main";

// Opens on the loader page ("index.html").
toolkit::WindowConfig main_window_config();

}  // namespace quelmar
