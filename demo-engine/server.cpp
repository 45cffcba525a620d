#include "server.h"

#include "connection.h"
#include "request_log.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace demo {

namespace {

// At most this many connections are served at once; further ones are closed
// unanswered, so a flood of clients cannot exhaust threads or memory.
constexpr int max_connections = 64;

}  // namespace

void serve_forever(net::Listener& listener, RequestLog& log) {
    static std::atomic<int> active{0};
    for (;;) {
        net::Socket socket = listener.accept();
        if (!socket.valid()) {
            // Usually out of descriptors; retrying at once would only spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (active.load() >= max_connections) continue;  // the socket closes here
        ++active;
        try {
            std::thread([s = std::move(socket), &log]() mutable {
                serve_connection(std::move(s), log);
                --active;
            }).detach();
        } catch (const std::system_error&) {
            --active;  // no thread to be had: the connection is dropped
        }
    }
}

}  // namespace demo
