// Which page answers which request.
#pragma once

#include "http_request.h"
#include "http_response.h"

namespace demo::routes {

// "/" is the chat page, "/setup" the setup page; GET and HEAD only.
http::Response respond(const http::RequestLine& request);

// The page for a request whose head could not be read or parsed.
http::Response bad_request();

}  // namespace demo::routes
