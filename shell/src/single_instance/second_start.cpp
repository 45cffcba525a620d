#include "single_instance/second_start.h"

namespace quelmar {

void on_second_start(const toolkit::AppHandle& app, std::vector<std::string> /*args*/,
                     std::string /*working_folder*/) {
  auto window = app.get_window("main");
  if (!window) return;
  window->restore();
  window->focus();
}

}  // namespace quelmar
