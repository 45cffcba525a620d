#include "connection.h"

#include "http_request.h"
#include "http_response.h"
#include "request_log.h"
#include "routes.h"

#include <chrono>
#include <string>

namespace demo {

namespace {

// Long enough for any real client on the same machine, short enough that a
// client that connects and stays silent gives its thread back soon.
constexpr std::chrono::seconds receive_timeout{10};

// After answering, read and drop what the client still sends (a body we
// ignore), up to a bound: closing with unread input makes TCP reset the
// connection, which can destroy the response before the client has read it.
void drain(net::Socket& socket) {
    char sink[4096];
    std::size_t total = 0;
    while (total < 256 * 1024) {
        std::ptrdiff_t n = socket.receive(sink, sizeof sink);
        if (n <= 0) return;
        total += static_cast<std::size_t>(n);
    }
}

}  // namespace

void serve_connection(net::Socket socket, RequestLog& log) {
    socket.set_receive_timeout(receive_timeout);
    http::Head head = http::read_head(socket);
    // A connection opened and left unused (browsers open spare ones) is no
    // request; close it without an answer or a log line.
    if (head.status == http::HeadStatus::empty) return;

    std::optional<http::RequestLine> request;
    if (head.status == http::HeadStatus::complete) request = http::parse_request_line(head.bytes);

    http::Response response = request ? routes::respond(*request) : routes::bad_request();
    // Only a parsed request line is logged verbatim: it is printable ASCII by
    // construction, whereas a bad request may hold any bytes at all.
    std::string line = request ? request->method + ' ' + request->path : std::string("- -");
    log.write(line + ' ' + std::to_string(response.status));

    bool with_body = !request || request->method != "HEAD";
    if (socket.send_all(http::serialize(response, with_body))) {
        socket.shutdown_send();
        drain(socket);
    }
}

}  // namespace demo
