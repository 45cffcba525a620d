#pragma once

namespace quelmar {

// Assembles the application in its fixed order, builds it and runs the event
// loop; never returns.
[[noreturn]] void run_shell();

}  // namespace quelmar
