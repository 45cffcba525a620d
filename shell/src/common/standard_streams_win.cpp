#include "common/standard_streams.h"

namespace quelmar {

// A graphical Windows program has no standard handles to keep; the engine's
// are always made for it.
void keep_standard_streams_open() {}

}  // namespace quelmar
