// The WHATWG URL Standard's basic URL parser for absolute URLs (no base URL,
// no state override) and the URL serializer. Works on UTF-8 bytes: every
// decision the state machine takes is on an ASCII code point, and every
// percent-encode set holds all bytes >= 0x80, so encoding byte by byte is
// the same as UTF-8 percent-encoding code point by code point.
#include <cstdint>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "url/url.h"
#include "url/url_internal.h"

namespace quelmar {
namespace {

using namespace url_detail;

// Turns raw text into a Record in one pass of a state machine, and renders a Record back to text.
// basic_parse walks the bytes with a signed pointer; a state that meets a byte belonging to the
// next state steps the pointer back, so that the loop's increment delivers it again. Pieces
// collect in one shared buffer, which has to be empty when the next component starts, except where
// a drive letter passes from file_host to path. parse_url serializes the finished Record first and
// then moves its fields into the public Url. Input that breaks a rule gives an empty optional at
// the step that finds it.
constexpr int kEof = -1;

struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  // Selects the path field that counts: opaque_path when true, the segments in path when false.
  bool opaque = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Accepts "C|" as well as "C:"; the path state rewrites the bar to a colon when it stores the
// segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Folds a alone, so lower must already be in lower case; a capital in it could never match.
bool equals_ci(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(lower[i])) return false;
  return true;
}

// Segments arrive here after percent-encoding, but '%' is not in the path set, so a typed "%2E" is
// still intact and counts as a dot.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ci(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

void shorten_path(Record& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

std::string serialize_path(const Record& url) {
  if (url.opaque) return url.opaque_path;
  std::string out;
  // Each segment brings its own leading slash, so an empty last segment shows as a trailing one:
  // {"a", ""} gives "/a/". No segments give an empty string.
  for (const std::string& segment : url.path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string serialize(const Record& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  }
  if (!url.host && !url.opaque && url.path.size() > 1 && url.path[0].empty()) out += "/.";
  out += serialize_path(url);
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

std::optional<Record> basic_parse(std::string_view raw) {
  // Strip leading and trailing C0 control or space; drop tab and newline.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  input.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input.push_back(raw[i]);
  // n and char_at are set up after this, because it replaces the string they measure and index.
  input = to_valid_utf8(input);

  const auto n = static_cast<std::ptrdiff_t>(input.size());
  // Widening through unsigned char keeps byte 0xFF (255) distinct from kEof (-1). The pointer may
  // stand one before or one past the text, and both read as kEof.
  const auto char_at = [&](std::ptrdiff_t p) -> int {
    return p >= 0 && p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : kEof;
  };
  const auto remaining_starts_with = [&](std::ptrdiff_t p, char ch) { return char_at(p + 1) == static_cast<unsigned char>(ch); };

  Record url;
  State state = State::scheme_start;
  std::string buffer;
  // These flags last for the whole parse, so a second '@' or ':' in the authority is handled
  // differently from the first.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;

  // There is no loop condition because the end of input is itself processed, as kEof. The check at
  // the bottom stops the loop only if the state left the pointer at n; one that stepped back to n
  // - 1 gets kEof delivered again to its successor.
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const int c = char_at(pointer);
    switch (state) {
      case State::scheme_start:
        if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
          state = State::scheme;
        } else {
          return std::nullopt;  // no scheme state, and there is no base
        }
        break;

      case State::scheme:
        if (c != kEof && (is_ascii_alpha(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c)) ||
                          c == '+' || c == '-' || c == '.')) {
          buffer.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          // Cached here once the scheme is complete; the later states use it to treat a backslash
          // as a slash and to pick encode sets.
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::file;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with(pointer, '/')) {
            state = State::path_or_authority;
            // Skips the slash just peeked at, so path_or_authority looks at the byte after it.
            ++pointer;
          } else {
            url.opaque = true;
            state = State::opaque_path;
          }
        } else {
          return std::nullopt;  // start over in the no scheme state: no base
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && remaining_starts_with(pointer, '/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          state = State::special_authority_ignore_slashes;
          --pointer;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char ch : buffer) {
            // Only the first colon separates username from password; later ones are data and get
            // encoded, so "u:p:q@" yields the password "p%3Aq".
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password : url.username,
                                   static_cast<unsigned char>(ch), EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        // Colons inside "[::1]" belong to the address, so only one outside brackets starts the
        // port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --pointer;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checking after every digit bounds the value, so a long run of digits cannot
              // overflow the 32-bit accumulator. Leading zeros are harmless: "0080" is 80.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == static_cast<std::uint16_t>(port))
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::file:
        url.scheme = "file";
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            state = State::path;  // the buffer is kept, and used by the path state
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return std::nullopt;
            // Tested on the parsed host, which is already lower-cased, so "LOCALHOST" is emptied
            // too.
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = std::string();
          state = State::query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --pointer;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            // A final dot segment names a directory, so an empty segment is added for the trailing
            // slash: "/a/b/.." pops "b" and gives "/a/", while "/a/../b" gives "/b".
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot_segment(buffer)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
          }
        } else {
          append_percent_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query = std::string();
          state = State::query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::fragment;
        } else if (c == ' ') {
          // Only a space directly before '?' or '#' is encoded; others stay as typed. Spaces at
          // the very end of the input were stripped at the start.
          const int next = char_at(pointer + 1);
          url.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_percent_encoded(url.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#' || c == kEof) {
          // Encoding waits until the query is complete; the set differs by scheme only in the
          // apostrophe, which special URLs encode.
          for (const char ch : buffer)
            append_percent_encoded(*url.query, static_cast<unsigned char>(ch),
                                   special ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::fragment:
        if (c != kEof) append_percent_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    if (pointer >= n) break;
  }
  return url;
}

}  // namespace

std::optional<Url> parse_url(std::string_view input) {
  try {
    auto record = basic_parse(input);
    if (!record) return std::nullopt;
    Url url;
    // Has to run before the moves below, which empty the fields it reads. serialize_path can still
    // be called later because the path fields are not moved.
    url.href = serialize(*record);
    url.scheme = std::move(record->scheme);
    url.username = std::move(record->username);
    url.password = std::move(record->password);
    url.host = std::move(record->host);
    url.port = record->port;
    url.path = serialize_path(*record);
    url.query = std::move(record->query);
    url.fragment = std::move(record->fragment);
    return url;
  } catch (...) {
    // Only std::bad_alloc can get here; a failure is an answer, not a throw.
    return std::nullopt;
  }
}

}  // namespace quelmar
