/*
 * Maps a parsed request to a complete response: a fixed page for a known path, otherwise the error
 * template with its placeholders filled in. HEAD gets the full body here too; leaving it out is up
 * to serialize.
 */
#include "routes.h"

#include "pages.h"

namespace demo::routes {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement containing the placeholder
    // cannot loop. An empty `from` would never finish.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

http::Response error_page(int status, std::string_view message) {
    http::Response response;
    response.status = status;
    response.body = std::string(pages::error);
    // The message is one of our own fixed texts, never request data, so it
    // needs no HTML escaping.
    replace_all(response.body, "{{STATUS}}", std::to_string(status));
    replace_all(response.body, "{{TITLE}}", http::reason_phrase(status));
    replace_all(response.body, "{{MESSAGE}}", message);
    return response;
}

}  // namespace

http::Response respond(const http::RequestLine& request) {
    // The method is checked before the path, so POST to an unknown path gives 405, not 404. The
    // comparison is case-sensitive.
    if (request.method != "GET" && request.method != "HEAD") {
        http::Response response = error_page(405, "This page can only be viewed, not sent to.");
        response.allow = "GET, HEAD";
        return response;
    }
    if (request.path == "/") return {200, std::string(pages::chat), {}};
    if (request.path == "/setup") return {200, std::string(pages::setup), {}};
    return error_page(404, "There is no page at this address.");
}

http::Response bad_request() { return error_page(400, "The request could not be understood."); }

}  // namespace demo::routes
