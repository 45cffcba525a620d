/*
 * Brings the existing main window forward when another start is reported.
 */
#include "single_instance/second_start.h"

#include "app/main_window.h"

namespace quelmar {

void on_second_start(const toolkit::AppHandle& app, std::vector<std::string> /*args*/,
                     std::string /*working_folder*/) {
  auto window = app.get_window(kMainWindow);
  // With no main window, the call does nothing; none is created.
  if (!window) return;
  window->restore();
  window->focus();
}

}  // namespace quelmar
