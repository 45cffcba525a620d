#pragma once
// What the user learns when the engine ends by itself after the hand-over.
#include <optional>
#include <string>

#include "engine/engine_process.h"
#include "toolkit/toolkit.h"
#include "url/url.h"

namespace quelmar {

// "exit status N", or "signal SIGNAME" (its number when it has no name).
std::string engine_end_cause(const EngineEnd& end);

// The engine process has ended by itself. What the system keeps for it is
// released at once. Nothing more happens when the shell is exiting (the
// run-event handler has taken the engine out of Backend). While its
// announced address still answers HTTP (a launcher whose server lives on in
// a child), this goes on, on the calling thread, watching what the engine
// left running and the address, until the server is gone or the shell
// exits; the stopped text meanwhile waits in EngineGone for a page that
// cannot reach it. Once nothing serves the address, the user is cut off:
// the main window goes back to the loader page, which shows the stopped text
// once it has loaded, and EngineStopped makes menu commands show it again.
// BaseUrl keeps its address.
void on_engine_end(const toolkit::AppHandle& app, const EngineEnd& end, const std::optional<Url>& announced);

// A page of a window could not reach its server. A main-window page of the
// engine's origin that fails so shows the loader page instead (true then):
// with the stopped text once the engine has ended, from then on for menu
// commands too; with the text that the engine does not answer while its
// process runs, until a menu command tries again.
bool on_page_unreachable(const toolkit::AppHandle& app, const std::string& label, const std::string& address);

}  // namespace quelmar
