// quelmar-backend (demo): a stand-in for Quelmar's engine. It serves the chat
// and setup pages on 127.0.0.1, announces itself to the shell with the ready
// line, logs each request, and quits when the shell closes its input.
#include "net.h"
#include "options.h"
#include "request_log.h"
#include "server.h"
#include "stdin_watch.h"

#include <cstdio>
#include <exception>
#include <string>
#include <thread>

int main() {
    try {
        demo::Options options = demo::options_from_environment();
        demo::RequestLog log(options.log_path);
        demo::net::Session session;
        demo::net::Listener listener = demo::net::Listener::open_loopback(options.port);
        demo::exit_when_stdin_ends(log);

        // Connections that arrive during the delay wait in the listen queue.
        std::this_thread::sleep_for(options.ready_delay);
        std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
        log.announce("QUELMAR_READY {\"url\":\"" + url + "\"}");
        log.write("# serving " + url);

        demo::serve_forever(listener, log);
    } catch (const std::exception& error) {
        // Before the ready line: the shell reports that the engine did not start.
        std::fprintf(stderr, "quelmar-backend: %s\n", error.what());
        return 1;
    }
}
