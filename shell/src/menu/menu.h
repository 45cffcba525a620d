#pragma once
#include <string>
#include <string_view>

#include "common/result.h"
#include "toolkit/toolkit.h"

namespace quelmar {

// "Quelmar" > "Chat" (chat), "Setup and downloads" (setup); nothing else.
toolkit::Menu application_menu();

// Builds the application menu and installs it application-wide.
Result<void> install_menu(const toolkit::AppHandle& app);

// "chat" opens the base address, "setup" the base address + "setup"; any
// other id does nothing.
void on_menu_event(const toolkit::AppHandle& app, const std::string& id);

// Navigates the main window to BaseUrl + route when both exist and the
// result is an absolute URL; otherwise does nothing. Once the engine has
// stopped (EngineStopped), shows the loader page with that text instead.
void navigate_to_route(const toolkit::AppHandle& app, std::string_view route);

}  // namespace quelmar
