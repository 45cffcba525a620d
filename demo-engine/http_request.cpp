/*
 * Turns raw socket bytes into a method and path in two steps. read_head collects bytes until an
 * empty line, the size limit or a failed receive, and its status tells which. Only a complete head
 * is fit for parse_request_line, which checks the first line and ignores the header fields after
 * it.
 */
#include "http_request.h"

#include "net.h"

#include <algorithm>

namespace demo::http {

namespace {

// Finds the end of a head: CRLF CRLF, or bare LF LF from lenient clients.
// Returns the offset of the empty line's start and the terminator length.
std::optional<std::pair<std::size_t, std::size_t>> find_head_end(std::string_view data) {
    std::size_t crlf = data.find("\r\n\r\n");
    std::size_t lf = data.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::nullopt;
    // The earlier terminator wins: "a\n\nb\r\n\r\n" gives {1, 2}, not the later CRLF pair.
    if (lf != std::string_view::npos && (crlf == std::string_view::npos || lf < crlf)) return std::pair{lf, std::size_t{2}};
    return std::pair{crlf, std::size_t{4}};
}

bool is_token_char(char c) {
    // RFC 9110 tchar.
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Bytes from 0x80 up fail either way: as negative values where char is signed, by the upper bound
// where it is not.
bool is_visible_ascii(char c) { return c > 0x20 && c < 0x7f; }

}  // namespace

Head read_head(net::Socket& socket) {
    Head head;
    char chunk[2048];
    for (;;) {
        // The four spare bytes let a head of exactly max_head_size arrive with its CRLF CRLF. Room
        // never reaches zero here, because the check at the loop's end breaks first.
        std::size_t room = max_head_size + 4 - head.bytes.size();
        std::ptrdiff_t n = socket.receive(chunk, std::min(sizeof chunk, room));
        if (n <= 0) {
            head.status = head.bytes.empty() ? HeadStatus::empty : HeadStatus::malformed;
            return head;
        }
        // Search only the new bytes plus the three before them, which may hold
        // the start of a terminator split across reads.
        std::size_t from = head.bytes.size() >= 3 ? head.bytes.size() - 3 : 0;
        head.bytes.append(chunk, static_cast<std::size_t>(n));
        if (auto end = find_head_end(std::string_view(head.bytes).substr(from))) {
            std::size_t stop = from + end->first;
            // A two-byte LF LF can fit in the spare room after an oversized head, for example at
            // offset 16386, so finding a terminator is not enough.
            if (stop > max_head_size) break;
            head.bytes.resize(stop);
            head.status = HeadStatus::complete;
            return head;
        }
        if (head.bytes.size() >= max_head_size + 4) break;
    }
    head.status = HeadStatus::malformed;
    return head;
}

std::optional<RequestLine> parse_request_line(std::string_view head) {
    // A head without header fields has no line feed left; find then gives npos and substr takes
    // everything.
    std::string_view line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);

    std::size_t first_space = line.find(' ');
    if (first_space == std::string_view::npos) return std::nullopt;
    std::size_t second_space = line.find(' ', first_space + 1);
    if (second_space == std::string_view::npos) return std::nullopt;

    std::string_view method = line.substr(0, first_space);
    std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
    // A third space stays in the version and makes the comparison below fail.
    std::string_view version = line.substr(second_space + 1);

    if (method.empty() || !std::ranges::all_of(method, is_token_char)) return std::nullopt;
    if (!target.starts_with('/') || !std::ranges::all_of(target, is_visible_ascii)) return std::nullopt;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;

    // "/setup?x=1" becomes "/setup"; percent escapes are kept as sent.
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    return RequestLine{std::string(method), std::string(path)};
}

}  // namespace demo::http
