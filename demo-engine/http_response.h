// The response side: every response is a complete HTML page, then close.
#pragma once

#include <string>
#include <string_view>

namespace demo::http {

struct Response {
    int status = 200;
    std::string body;   // UTF-8 HTML
    std::string allow;  // the Allow header's value for 405, else empty
};

std::string_view reason_phrase(int status);

// The status line, headers and, unless `with_body` is false (HEAD), the body.
std::string serialize(const Response& response, bool with_body);

}  // namespace demo::http
