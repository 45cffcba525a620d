/*
 * Writes a failure text into the loader page by script, quoted as a JSON literal so that quotes or
 * line breaks in it cannot break the statement.
 */
#include "failure/failure_display.h"

#include "app/main_window.h"
#include "failure/json_literal.h"

namespace quelmar {

std::string failure_script(std::string_view text) {
  return "document.getElementById('e').textContent = " + json_string_literal(text) + ";";
}

void show_failure(const toolkit::AppHandle& app, std::string_view text) {
  auto window = app.get_window(kMainWindow);
  if (!window) return;
  window->eval(failure_script(text));
  window->announce(std::string(text));
}

}  // namespace quelmar
