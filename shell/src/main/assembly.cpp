#include "main/assembly.h"

#include "common/end_requests.h"
#include "common/process_end.h"
#include "common/standard_streams.h"
#include "common/startup_trace.h"
#include "config/config.h"
#include "engine/launch.h"
#include "engine/shutdown.h"
#include "engine/watchdog.h"
#include "engine/backend.h"
#include "main/setup.h"
#include "menu/base_url.h"
#include "menu/engine_stopped.h"
#include "menu/menu.h"
#include "ready/engine_end.h"
#include "ready/engine_gone.h"
#include "single_instance/second_start.h"
#include "toolkit/toolkit.h"

namespace quelmar {

void run_shell() {
  // From the first instruction on, a request to end ends the shell with
  // status 0, whatever start-up is waiting for.
  catch_end_requests();
  startup_trace("main entered");
  // Before anything opens a descriptor or starts a thread.
  keep_standard_streams_open();
  start_engine_watchdog();
  auto built = toolkit::Builder()
                   .single_instance(on_second_start)
                   .manage<Backend>()
                   .manage<BaseUrl>()
                   .manage<EngineStopped>()
                   .manage<EngineGone>()
                   .on_menu_event(on_menu_event)
                   .on_unreachable(on_page_unreachable)
                   .setup([](const toolkit::AppHandle& app) {
                     return setup_step(app, [] { return launch_engine(); });
                   })
                   .build(builtin_config());
  if (!built) fatal_stop("error while building Quelmar: " + built.error().text);
  std::move(*built).run(on_run_event);
}

}  // namespace quelmar
