/*
 * Looks for "renderD" plus at least one more character, so "renderD128" counts and "card0" does
 * not.
 */
#include "toolkit/render_mode.h"

namespace quelmar::toolkit {

bool software_rendering_only(const std::vector<std::string>& device_names) {
  for (const std::string& name : device_names) {
    if (name.starts_with("renderD") && name.size() > 7) return false;
  }
  return true;
}

}  // namespace quelmar::toolkit
