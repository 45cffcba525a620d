#pragma once
// A size in logical (scale-independent) pixels.

namespace quelmar::toolkit {

struct LogicalSize {
  int width = 0;
  int height = 0;
};

}  // namespace quelmar::toolkit
