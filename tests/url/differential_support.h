#pragma once
// Support for the differential URL tests: the corpus and known-differences
// files, running Node's URL as the oracle, and comparing answers.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace quelmar::url_test {

// Inputs of a corpus-format file: one JSON string literal a line, blank
// lines and lines starting with "#" skipped. Throws on a malformed line.
std::vector<std::string> read_corpus(const std::string& path);

struct KnownDifferences {
  std::map<std::string, std::string> inputs;  // input -> reason
  std::map<std::string, std::string> rules;   // rule name -> reason
};
// Lines: a JSON string literal (the input), a tab, the reason; or
// "rule NAME", a tab, the reason. Throws on a malformed line or an entry
// without a reason.
KnownDifferences read_known_differences(const std::string& path);

// Node's answers for `inputs`, in order, from one run of node_oracle.js.
// Throws when node cannot be run or answers oddly.
std::vector<nlohmann::json> run_oracle(const std::vector<std::string>& inputs);

// What we answer, in the oracle's form.
nlohmann::json our_answer(const std::optional<Url>& url);

// Empty when `ours` and `node` agree on success, href, port and the other
// components; else a description of the difference.
std::string compare(const nlohmann::json& ours, const nlohmann::json& node);

// True when a difference is one that a rule of known_differences.txt
// accepts (only the random widening test uses rules).
bool explained_by_rule(const std::string& input, const nlohmann::json& ours, const nlohmann::json& node,
                       const std::map<std::string, std::string>& rules, std::string* rule_name);

// `s` as a JSON string literal, for messages and files.
std::string json_quoted(const std::string& s);


}  // namespace quelmar::url_test
