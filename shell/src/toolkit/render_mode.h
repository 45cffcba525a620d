#pragma once
// Whether the web view should paint without GL compositing, from what the
// machine offers, decided without creating a GL context (that would slow
// every start).
#include <string>
#include <vector>

namespace quelmar::toolkit {

// `device_names` are the entries of the DRM device folder (/dev/dri), empty
// when it is missing. Without a render node ("renderD128"...) GL would run
// in software, where compositing costs far more than it gives.
bool software_rendering_only(const std::vector<std::string>& device_names);

}  // namespace quelmar::toolkit
