#pragma once
// Support for the differential URL tests: the corpus and known-differences
// files, running the two oracles (Node's URL and the whatwg-url package),
// and comparing and explaining answers.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace quelmar::url_test {

// Inputs of a corpus-format file: one JSON string literal a line, blank
// lines and lines starting with "#" skipped. Throws on a malformed line.
std::vector<std::string> read_corpus(const std::string& path);

// The oracles, in the order of OracleAnswers.
enum class Oracle { node, whatwg_url };
inline constexpr Oracle kOracles[] = {Oracle::node, Oracle::whatwg_url};
const char* oracle_name(Oracle oracle);

struct KnownDifferences {
  std::map<std::string, std::string> inputs;  // input -> reason, which starts with its class
  std::map<std::string, std::string> rules;   // class -> reason
};
// Lines: a JSON string literal (the input), a tab, the reason (its class, a
// colon, the rest); or "rule CLASS", a tab, the reason. Throws on a
// malformed line, an entry without a reason, or an unknown class.
KnownDifferences read_known_differences(const std::string& path);

// Whether a class covers differences from `oracle`: "node20-*" from Node,
// "whatwg-url-*" from whatwg-url, "standard-*" (the oracles lag the
// Standard alike) from both.
bool class_covers(const std::string& class_name, Oracle oracle);

// The oracles' answers for `inputs`, in order, from one node run: [node's,
// whatwg-url's] per input. Throws when node cannot be run or answers oddly.
using OracleAnswers = std::vector<std::array<nlohmann::json, 2>>;
OracleAnswers run_oracles(const std::vector<std::string>& inputs);

// What we answer, in the oracles' form.
nlohmann::json our_answer(const std::optional<Url>& url);

// Empty when the two answers agree on success, href, port and the other
// components; else a description of the difference.
std::string compare(const nlohmann::json& ours, const nlohmann::json& theirs);

// The recorded class that explains a difference from `oracle`, or empty.
// An input recorded in known_differences.txt is explained by its class;
// otherwise the class's test, coded here, must accept the answers.
std::string explain(const std::string& input, const nlohmann::json& ours, const nlohmann::json& theirs,
                    Oracle oracle, const KnownDifferences& known);

// `s` as a JSON string literal, for messages and files.
std::string json_quoted(const std::string& s);

}  // namespace quelmar::url_test
