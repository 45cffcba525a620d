/*
 * Builds the whole response as one string, so the caller can send it in a single call; the fixed
 * headers announce that the connection closes afterwards.
 */
#include "http_response.h"

namespace demo::http {

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        default: return "Error";
    }
}

std::string serialize(const Response& response, bool with_body) {
    std::string out;
    out.reserve(256 + (with_body ? response.body.size() : 0));
    out += "HTTP/1.1 ";
    out += std::to_string(response.status);
    out += ' ';
    out += reason_phrase(response.status);
    out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    // The length counts the body even when with_body is false, so a HEAD answer carries the same
    // headers as the matching GET.
    out += std::to_string(response.body.size());
    out += "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
    if (!response.allow.empty()) {
        out += "Allow: ";
        out += response.allow;
        out += "\r\n";
    }
    out += "\r\n";
    if (with_body) out += response.body;
    return out;
}

}  // namespace demo::http
