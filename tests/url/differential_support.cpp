/*
 * Supports comparing this URL parser with two reference implementations that run under node.
 * Inputs are read from a corpus and passed in one batch to a script through temporary files; its
 * answers come back in input order. The parser's own result is put into the same JSON shape,
 * compare lists the fields that differ, and explain looks for a recorded reason, first by exact
 * input and then by class rule. An empty string from compare means agreement, while from explain
 * it means that no known reason applies.
 */
#include "differential_support.h"

#include "url/url_internal.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef QUELMAR_URL_TEST_DIR
#error "QUELMAR_URL_TEST_DIR must name tests/url in the source tree"
#endif
#if !defined(QUELMAR_NODE) || !defined(QUELMAR_URL_WORK_DIR) || !defined(QUELMAR_URL_ORACLE_DIR) || \
    !defined(QUELMAR_ORACLE_LAUNCHER)
#error "the build must name node, the work and oracle folders and the launcher (see CMakeLists.txt)"
#endif

namespace quelmar::url_test {
namespace {

// A file with CRLF endings leaves the carriage return on the line after getline, where it would
// end up in the reason text.
std::string strip_cr(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool skipped(const std::string& line) {
  // The empty test comes first because line[0] is read next. A '#' counts as a comment only in the
  // first column.
  return line.empty() || line[0] == '#' || line.find_first_not_of(" \t") == std::string::npos;
}

// The length of the JSON string literal at the start of `line`, or 0.
std::size_t literal_length(const std::string& line) {
  if (line.empty() || line[0] != '"') return 0;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      // Steps over the escaped character, so an escaped quote does not end the literal: "a\"b" has
      // length 6, not 4.
      ++i;
    } else if (line[i] == '"') {
      return i + 1;
    }
  }
  return 0;
}

// Quoted for sh; under Wine's start command the words go unquoted (the
// build tree's paths have no spaces).
std::string shell_quote(const std::string& s) {
  // With a launcher set, words go out as they are, so a path with a space would split into two
  // arguments.
  if (!std::string(QUELMAR_ORACLE_LAUNCHER).empty()) return s;
  std::string out = "'";
  for (const char c : s) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

}  // namespace

std::vector<std::string> read_corpus(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> inputs;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counts skipped lines too, so the number in an error is the real line in the file.
    ++number;
    line = strip_cr(line);
    if (skipped(line)) continue;
    const nlohmann::json value = nlohmann::json::parse(line);
    if (!value.is_string()) throw std::runtime_error(path + ":" + std::to_string(number) + ": not a JSON string");
    inputs.push_back(value.get<std::string>());
  }
  return inputs;
}

const char* oracle_name(Oracle oracle) { return oracle == Oracle::node ? "Node 20" : "whatwg-url"; }

// The prefix of a class name says which oracle it may excuse; standard- covers both. A name with
// another prefix covers neither, and read_known_differences uses that to refuse it.
bool class_covers(const std::string& class_name, Oracle oracle) {
  if (class_name.rfind("standard-", 0) == 0) return true;
  if (class_name.rfind("node20-", 0) == 0) return oracle == Oracle::node;
  if (class_name.rfind("whatwg-url-", 0) == 0) return oracle == Oracle::whatwg_url;
  return false;
}

namespace {

// The class is the text before the first colon. Without a colon find gives npos and the whole
// reason is taken as the class.
std::string class_of_reason(const std::string& reason) { return reason.substr(0, reason.find(':')); }

}  // namespace

// Reads two kinds of line: "rule", a class name, a tab and a reason, or a JSON string, a tab and a
// reason that begins with its class and a colon. Any malformed line throws, so a typing slip
// cannot silently excuse a difference. If a key is repeated, the later line replaces the earlier
// one.
KnownDifferences read_known_differences(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  KnownDifferences known;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = strip_cr(line);
    if (skipped(line)) continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    std::string key;
    std::string rest;
    bool rule = false;
    if (line.rfind("rule ", 0) == 0) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) throw std::runtime_error(where + "a rule needs a tab and a reason");
      key = line.substr(5, tab - 5);
      // The tab stays in rest, so the check below for a tab and a reason serves both kinds of
      // line.
      rest = line.substr(tab);
      rule = true;
    } else {
      const std::size_t length = literal_length(line);
      if (length == 0) throw std::runtime_error(where + "expected a JSON string literal");
      key = nlohmann::json::parse(line.substr(0, length)).get<std::string>();
      rest = line.substr(length);
    }
    const std::size_t start = rest.find_first_not_of(" \t");
    if (rest.empty() || rest[0] != '\t' || start == std::string::npos)
      throw std::runtime_error(where + "every entry needs a tab and then its reason");
    const std::string reason = rest.substr(start);
    const std::string class_name = rule ? key : class_of_reason(reason);
    if (!class_covers(class_name, Oracle::node) && !class_covers(class_name, Oracle::whatwg_url))
      throw std::runtime_error(where + "unknown class \"" + class_name + "\"");
    (rule ? known.rules : known.inputs)[key] = reason;
  }
  // Done after the whole file is read, so a rule line may come after the inputs that name it.
  for (const auto& [input, reason] : known.inputs)
    if (!known.rules.count(class_of_reason(reason)))
      throw std::runtime_error(path + ": " + json_quoted(input) + " names a class with no rule line");
  return known;
}

// Returns one pair of answers per input, in input order. It throws if node is not configured, the
// input cannot be written, no answers appear or their number is wrong.
OracleAnswers run_oracles(const std::vector<std::string>& inputs) {
  const std::string node = QUELMAR_NODE;
  if (node.empty()) throw std::runtime_error("node was not found when the tests were configured");
  // Random names keep test processes that run at the same time from using each other's files.
  std::random_device entropy;
  const std::string stem = std::string(QUELMAR_URL_WORK_DIR) + "/oracle-" + std::to_string(entropy()) + "-" +
                           std::to_string(entropy());
  const std::string in_name = stem + ".in", out_name = stem + ".out";
  {
    // The enclosing block closes the stream, so the data is flushed before the command reads the
    // file. JSON escapes line breaks, so each input stays on one line.
    std::ofstream out(in_name, std::ios::binary);
    for (const std::string& input : inputs) out << json_quoted(input) << '\n';
    if (!out) throw std::runtime_error("cannot write " + in_name);
  }
  std::string command = QUELMAR_ORACLE_LAUNCHER;
  if (!command.empty()) command += ' ';
  command += shell_quote(node) + " " + shell_quote(std::string(QUELMAR_URL_TEST_DIR) + "/url_oracles.js") + " " +
             shell_quote(in_name) + " " + shell_quote(out_name) + " " +
             shell_quote(std::string(QUELMAR_URL_ORACLE_DIR) + "/node_modules/whatwg-url");
  // The status is used only in the error message; whether the answers file appears decides
  // success.
  const int status = std::system(command.c_str());
  // The answers file appears whole (written, then renamed); Wine's start may
  // return before the program it started has finished.
  std::ifstream answers_file;
  // Up to 1200 tries 100 ms apart, about two minutes. The stream can be reused, as a successful
  // open clears the failure left by the one before.
  for (int waited = 0; waited < 1200; ++waited) {
    answers_file.open(out_name, std::ios::binary);
    if (answers_file) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Removed before the check below, so the input file does not stay behind when that check throws.
  std::remove(in_name.c_str());
  if (!answers_file)
    throw std::runtime_error("url_oracles.js gave no answers (" + command + ": status " + std::to_string(status) + ")");
  OracleAnswers answers;
  std::string line;
  while (std::getline(answers_file, line)) {
    if (line.empty()) continue;
    const nlohmann::json pair = nlohmann::json::parse(line);
    answers.push_back({pair.at(0), pair.at(1)});
  }
  // Closed first because Windows normally refuses to delete a file that is still open.
  answers_file.close();
  std::remove(out_name.c_str());
  // Answers are matched to inputs by position alone, so one missing line would shift all the later
  // ones onto the wrong input.
  if (answers.size() != inputs.size())
    throw std::runtime_error("url_oracles.js gave " + std::to_string(answers.size()) + " answers for " +
                             std::to_string(inputs.size()) + " inputs");
  return answers;
}

// Mirrors the getters of the web URL API: protocol carries its colon, and search and hash their
// leading mark. A missing and an empty query both give an empty search, and an absent port is an
// empty string, not a number.
nlohmann::json our_answer(const std::optional<Url>& url) {
  if (!url) return {{"ok", false}};
  return {
      {"ok", true},
      {"href", url->href},
      {"port", url->port ? std::to_string(*url->port) : std::string()},
      {"protocol", url->scheme + ":"},
      {"username", url->username},
      {"password", url->password},
      {"hostname", url->host.value_or("")},
      {"pathname", url->path},
      {"search", url->query && !url->query->empty() ? "?" + *url->query : std::string()},
      {"hash", url->fragment && !url->fragment->empty() ? "#" + *url->fragment : std::string()},
  };
}

std::string compare(const nlohmann::json& ours, const nlohmann::json& theirs) {
  if (ours.at("ok") != theirs.at("ok"))
    return std::string("success: ours ") + (ours.at("ok").get<bool>() ? ours.at("href").get<std::string>() : "FAILURE") +
           ", theirs " + (theirs.at("ok").get<bool>() ? theirs.at("href").get<std::string>() : "FAILURE");
  // Both sides failed, which counts as agreement. A failed answer of ours holds only "ok", so
  // reading the fields below would throw.
  if (!ours.at("ok").get<bool>()) return {};
  std::string differences;
  for (const char* key : {"href", "port", "protocol", "username", "password", "hostname", "pathname", "search", "hash"}) {
    if (ours.at(key) != theirs.at(key)) {
      if (!differences.empty()) differences += "; ";
      differences += std::string(key) + ": ours " + ours.at(key).dump() + ", theirs " + theirs.at(key).dump();
    }
  }
  return differences;
}

namespace {

bool both_ok(const nlohmann::json& a, const nlohmann::json& b) { return a.at("ok").get<bool>() && b.at("ok").get<bool>(); }

// Both accept, and agree on every component but `differing` (and href).
bool agree_except(const nlohmann::json& a, const nlohmann::json& b, const std::string& differing) {
  // href is left out of the comparison because it contains the differing component and would
  // differ as well.
  if (!both_ok(a, b)) return false;
  for (const char* key : {"port", "protocol", "username", "password", "hostname", "pathname", "search", "hash"})
    if (key != differing && a.at(key) != b.at(key)) return false;
  return true;
}

std::string path_of(const nlohmann::json& a) { return a.at("pathname").get<std::string>(); }

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

bool is_special(const nlohmann::json& a) {
  const std::string p = a.at("protocol").get<std::string>();
  return p == "http:" || p == "https:" || p == "ws:" || p == "wss:" || p == "ftp:" || p == "file:";
}

// A host written with a code point beyond ASCII, or with one percent-encoded:
// domain to ASCII then runs UTS #46.
bool has_non_ascii(const std::string& input) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c >= 0x80) return true;
    // A first hex digit of 8 or more means a byte from 0x80 up: %C3 counts, %41 does not. The
    // whole input is scanned, so such a byte in the path counts too.
    if (c == '%' && i + 1 < input.size() && std::string("89abcdefABCDEF").find(input[i + 1]) != std::string::npos)
      return true;
  }
  return false;
}

bool has_xn_label(const std::string& host) {
  std::size_t start = 0;
  for (;;) {
    // Looks only at the start of each label. After a final dot start equals the length, which
    // compare accepts, so the loop ends normally.
    if (host.compare(start, 4, "xn--") == 0) return true;
    const std::size_t dot = host.find('.', start);
    if (dot == std::string::npos) return false;
    start = dot + 1;
  }
}

// The tests of the classes: each accepts only the difference it names.
bool class_accepts(const std::string& class_name, const std::string& input, const nlohmann::json& ours,
                   const nlohmann::json& theirs) {
  if (class_name == "node20-caret-in-path")
    return agree_except(ours, theirs, "pathname") && replaced(path_of(theirs), "^", "%5E") == path_of(ours);
  if (class_name == "node20-opaque-path-space") {
    if (!agree_except(ours, theirs, "pathname")) return false;
    const std::string p = path_of(theirs);
    // Only the last space may differ: theirs "a " against ours "a%20" is accepted, while any other
    // difference in the path is not.
    return !p.empty() && p.back() == ' ' && p.substr(0, p.size() - 1) + "%20" == path_of(ours);
  }
  if (class_name == "node20-final-dot-dot")
    return agree_except(ours, theirs, "pathname") && !is_special(ours) && path_of(ours) == "/" && path_of(theirs).empty();
  if (class_name == "node20-drive-letter-prefix") {
    // Node kept a first segment that merely starts with a drive letter.
    if (!agree_except(ours, theirs, "pathname") || ours.at("protocol") != "file:") return false;
    const std::string p = path_of(theirs);
    const std::size_t end = p.find('/', 1);
    // For theirs "/C:x/y", end is 4 and the remainder "/y" must equal our path. The size test
    // comes first to keep the indexes in range, and end > 3 requires at least one character after
    // the colon.
    return p.size() > 4 && p[0] == '/' && std::isalpha(static_cast<unsigned char>(p[1])) && p[2] == ':' &&
           end != std::string::npos && end > 3 && p.substr(end) == path_of(ours);
  }
  if (class_name == "node20-dot-segments-kept") {
    if (!agree_except(ours, theirs, "pathname")) return false;
    // Slashes are added at both ends so that a dot segment at the start or end is found too:
    // "a/.." becomes "/a/../".
    const std::string p = "/" + path_of(theirs) + "/";
    return p.find("/./") != std::string::npos || p.find("/../") != std::string::npos;
  }
  if (class_name == "node20-idna") {
    // One side refuses, or only the host differs, for a host that UTS #46 handled.
    if (both_ok(ours, theirs) && !agree_except(ours, theirs, "hostname")) return false;
    return has_non_ascii(input);
  }
  if (class_name == "standard-ascii-domain") {
    // Our host came through the ASCII shortcut and UTS #46 would refuse it.
    if (!ours.at("ok").get<bool>() || theirs.at("ok").get<bool>()) return false;
    const std::string host = ours.at("hostname").get<std::string>();
    // Repeats the UTS #46 step on our host; the refusal is excused only if that step gives no
    // result, so another cause of failure stays unexplained.
    return has_xn_label(host) && !url_detail::uts46_to_ascii(host, false);
  }
  // A class without a branch above accepts nothing by rule; it can excuse only inputs listed one
  // by one.
  return false;
}

}  // namespace

// Returns the name of the class that excuses the difference. It expects answers already found to
// differ and does not compare them itself.
std::string explain(const std::string& input, const nlohmann::json& ours, const nlohmann::json& theirs, Oracle oracle,
                    const KnownDifferences& known) {
  const auto entry = known.inputs.find(input);
  if (entry != known.inputs.end()) {
    const std::string class_name = class_of_reason(entry->second);
    // A listed input settles the matter: if its class does not cover this oracle the result is
    // empty, and the rules are not tried.
    return class_covers(class_name, oracle) ? class_name : std::string();
  }
  for (const auto& [class_name, reason] : known.rules)
    if (class_covers(class_name, oracle) && class_accepts(class_name, input, ours, theirs)) return class_name;
  return {};
}

// With its default settings dump throws on a string that is not valid UTF-8, so inputs must be
// valid UTF-8 by the time they get here.
std::string json_quoted(const std::string& s) { return nlohmann::json(s).dump(); }

}  // namespace quelmar::url_test
