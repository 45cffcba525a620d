#include "common/end_requests.h"

namespace quelmar {

// Log-off and shutdown reach the windows as WM_ENDSESSION, and a console's
// events its control handler, both within the message loop's reach.
void catch_end_requests() {}
int hand_end_requests_to_loop() { return -1; }

}  // namespace quelmar
