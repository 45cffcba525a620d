#pragma once
#include <string>
#include <string_view>

#include "toolkit/toolkit.h"

namespace quelmar {

// "document.getElementById('e').textContent = " + literal + ";"
std::string failure_script(std::string_view text);

// Shows `text` in the loader page's element "e" of the main window and tells
// screen readers; nothing when the window is absent. Any thread.
void show_failure(const toolkit::AppHandle& app, std::string_view text);

}  // namespace quelmar
