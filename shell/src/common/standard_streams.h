#pragma once

namespace quelmar {

// Opens the null device on each of the three standard descriptors that the
// process was started without (some launchers close them), so that no pipe,
// socket or window-system connection opened later lands on 0, 1 or 2 and
// receives what is meant for a standard stream. Does nothing on Windows.
void keep_standard_streams_open();

}  // namespace quelmar
