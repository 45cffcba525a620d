#include "differential_support.h"

#include "url/url_internal.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef QUELMAR_URL_TEST_DIR
#error "QUELMAR_URL_TEST_DIR must name tests/url in the source tree"
#endif
#ifndef QUELMAR_NODE
#error "QUELMAR_NODE must name the node program (empty when there is none)"
#endif

namespace quelmar::url_test {
namespace {

std::string strip_cr(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool skipped(const std::string& line) {
  return line.empty() || line[0] == '#' || line.find_first_not_of(" \t") == std::string::npos;
}

// The length of the JSON string literal at the start of `line`, or 0.
std::size_t literal_length(const std::string& line) {
  if (line.empty() || line[0] != '"') return 0;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      return i + 1;
    }
  }
  return 0;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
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
    ++number;
    line = strip_cr(line);
    if (skipped(line)) continue;
    const nlohmann::json value = nlohmann::json::parse(line);
    if (!value.is_string()) throw std::runtime_error(path + ":" + std::to_string(number) + ": not a JSON string");
    inputs.push_back(value.get<std::string>());
  }
  return inputs;
}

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
    (rule ? known.rules : known.inputs)[key] = rest.substr(start);
  }
  return known;
}

std::vector<nlohmann::json> run_oracle(const std::vector<std::string>& inputs) {
  const std::string node = QUELMAR_NODE;
  if (node.empty()) throw std::runtime_error("node was not found when the tests were configured");
  const char* tmpdir = std::getenv("TMPDIR");
  std::string name = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/quelmar-url-oracle-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("cannot make a temporary file");
  close(fd);
  {
    std::ofstream out(name, std::ios::binary);
    for (const std::string& input : inputs) out << json_quoted(input) << '\n';
    if (!out) {
      std::remove(name.c_str());
      throw std::runtime_error("cannot write " + name);
    }
  }
  const std::string command = shell_quote(node) + " " +
                              shell_quote(std::string(QUELMAR_URL_TEST_DIR) + "/node_oracle.js") + " " +
                              shell_quote(name);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    std::remove(name.c_str());
    throw std::runtime_error("cannot run " + command);
  }
  std::string output;
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  const int status = pclose(pipe);
  std::remove(name.c_str());
  if (status != 0) throw std::runtime_error("node_oracle.js failed (status " + std::to_string(status) + ")");

  std::vector<nlohmann::json> answers;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) answers.push_back(nlohmann::json::parse(line));
  if (answers.size() != inputs.size())
    throw std::runtime_error("node_oracle.js gave " + std::to_string(answers.size()) + " answers for " +
                             std::to_string(inputs.size()) + " inputs");
  return answers;
}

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

std::string compare(const nlohmann::json& ours, const nlohmann::json& node) {
  if (ours.at("ok") != node.at("ok"))
    return std::string("success: ours ") + (ours.at("ok").get<bool>() ? ours.at("href").get<std::string>() : "FAILURE") +
           ", node's " + (node.at("ok").get<bool>() ? node.at("href").get<std::string>() : "FAILURE");
  if (!ours.at("ok").get<bool>()) return {};
  std::string differences;
  for (const char* key : {"href", "port", "protocol", "username", "password", "hostname", "pathname", "search", "hash"}) {
    if (ours.at(key) != node.at(key)) {
      if (!differences.empty()) differences += "; ";
      differences += std::string(key) + ": ours " + ours.at(key).dump() + ", node's " + node.at(key).dump();
    }
  }
  return differences;
}

namespace {

bool has_alabel(const nlohmann::json& answer) {
  if (!answer.at("ok").get<bool>()) return false;
  std::string host = answer.at("hostname").get<std::string>();
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host.find("xn--") != std::string::npos;
}

// idna-library: the answers differ in the host alone (or one side refuses
// the URL), and the host that was accepted went through IDNA to an A-label.
bool idna_library_difference(const nlohmann::json& ours, const nlohmann::json& node) {
  if (ours.at("ok").get<bool>() && node.at("ok").get<bool>())
    for (const char* key : {"port", "protocol", "username", "password", "pathname", "search", "hash"})
      if (ours.at(key) != node.at(key)) return false;
  return has_alabel(ours) || has_alabel(node);
}

// node20-dot-segments-kept: Node's path holds a "." or ".." segment, which
// the Standard never keeps, and the answers agree elsewhere.
bool dot_segment_kept(const nlohmann::json& ours, const nlohmann::json& node) {
  if (!ours.at("ok").get<bool>() || !node.at("ok").get<bool>()) return false;
  for (const char* key : {"port", "protocol", "username", "password", "hostname", "search", "hash"})
    if (ours.at(key) != node.at(key)) return false;
  const std::string path = node.at("pathname").get<std::string>();
  if (path.empty() || path[0] != '/') return false;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (segment == "." || segment == "..") return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace

bool explained_by_rule(const std::string& input, const nlohmann::json& ours, const nlohmann::json& node,
                       const std::map<std::string, std::string>& rules, std::string* rule_name) {
  // Node 20's departures from the Standard: parse again the way Node does.
  struct Departure {
    const char* rule;
    bool url_detail::ParseOptions::*option;
  };
  static constexpr Departure kDepartures[] = {
      {"node20-caret-in-path", &url_detail::ParseOptions::encode_caret_in_path},
      {"node20-opaque-path-space", &url_detail::ParseOptions::encode_space_before_query_in_opaque_path},
      {"node20-final-dot-dot", &url_detail::ParseOptions::keep_segment_after_final_dot_dot},
      {"node20-drive-letter-prefix", &url_detail::ParseOptions::exact_drive_letter_in_shorten},
  };
  url_detail::ParseOptions all;
  std::string all_names;
  for (const Departure& d : kDepartures) {
    if (!rules.count(d.rule)) continue;
    url_detail::ParseOptions one;
    one.*d.option = false;
    all.*d.option = false;
    all_names += all_names.empty() ? d.rule : std::string("+") + d.rule;
    const nlohmann::json as_node = our_answer(url_detail::parse_url_with(input, one));
    if (compare(as_node, node).empty()) {
      if (rule_name) *rule_name = d.rule;
      return true;
    }
  }
  const nlohmann::json as_node = all_names.empty() ? ours : our_answer(url_detail::parse_url_with(input, all));
  if (!all_names.empty() && compare(as_node, node).empty()) {
    if (rule_name) *rule_name = all_names;
    return true;
  }
  if (rules.count("node20-dot-segments-kept") && dot_segment_kept(as_node, node)) {
    if (rule_name) *rule_name = "node20-dot-segments-kept";
    return true;
  }
  if (rules.count("idna-library") && idna_library_difference(as_node, node)) {
    if (rule_name) *rule_name = "idna-library";
    return true;
  }
  return false;
}

std::string json_quoted(const std::string& s) { return nlohmann::json(s).dump(); }

}  // namespace quelmar::url_test
