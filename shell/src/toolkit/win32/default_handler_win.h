#pragma once
// Hands an address to the program the user chose for its scheme (browser,
// mail program), as the desktop does when it is opened.
#include <string_view>

namespace quelmar::toolkit {

// Only web and mailto: addresses, passed on as parsed; anything else, or a
// launch that fails, does nothing (no dialog of the system's either).
void open_in_default_handler(std::string_view address);

}  // namespace quelmar::toolkit
