// The request side of the demo engine's HTTP/1.x: only the request line counts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace demo::net {
class Socket;
}

namespace demo::http {

// Upper bound on a request head; anything longer is refused, so a client can
// never make us buffer more than this per connection.
inline constexpr std::size_t max_head_size = 16 * 1024;

enum class HeadStatus {
    complete,   // the head ended with an empty line
    empty,      // the client closed or went silent before sending anything
    malformed,  // the client stopped mid-head, or the head grew past the limit
};

struct Head {
    HeadStatus status = HeadStatus::empty;
    std::string bytes;  // the head up to, not including, the empty line
};

// Reads from `socket` until the empty line that ends the head, within
// max_head_size bytes. Bytes after the head (a body) are left unread.
Head read_head(net::Socket& socket);

struct RequestLine {
    std::string method;
    std::string path;  // the target without its query
};

// Parses "METHOD SP origin-form-target SP HTTP/1.x" from the first line of a
// head. Anything else, including control or non-ASCII bytes, gives nullopt;
// so a parsed line is always printable ASCII and safe to log.
std::optional<RequestLine> parse_request_line(std::string_view head);

}  // namespace demo::http
