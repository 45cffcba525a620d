#include "stdin_watch.h"

#include "request_log.h"

#include <cstdio>
#include <thread>

namespace demo {

void exit_when_stdin_ends(RequestLog& log) {
    std::thread([&log] {
        // The shell never writes to us; anything that does arrive is discarded.
        char buffer[4096];
        while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
        }
        log.write("# end of input, exiting");
        log.flush_and_exit(0);
    }).detach();
}

}  // namespace demo
