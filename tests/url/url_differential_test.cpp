// Differential test: our parse_url against Node's WHATWG URL, on the corpus
// (tests/url/corpus.txt) and on random mutations of it for a few seconds.
// Every disagreement must be recorded in tests/url/known_differences.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "differential_support.h"
#include "url/url.h"

namespace quelmar::url_test {
namespace {

const std::string kDir = QUELMAR_URL_TEST_DIR;

#define SKIP_WITHOUT_NODE() \
  if (std::string(QUELMAR_NODE).empty()) GTEST_SKIP() << "node was not found when the tests were configured"

TEST(UrlDifferential, CorpusAgreesWithNode) {
  SKIP_WITHOUT_NODE();
  const std::vector<std::string> inputs = read_corpus(kDir + "/corpus.txt");
  const KnownDifferences known = read_known_differences(kDir + "/known_differences.txt");
  ASSERT_GE(inputs.size(), 300u);
  const std::vector<nlohmann::json> node = run_oracle(inputs);

  std::size_t agree = 0, known_still_differ = 0, known_now_agree = 0;
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const nlohmann::json ours = our_answer(parse_url(inputs[i]));
    const std::string difference = compare(ours, node[i]);
    const auto entry = known.inputs.find(inputs[i]);
    if (difference.empty()) {
      ++agree;
      if (entry != known.inputs.end()) {
        ++known_now_agree;
        std::cout << "[ note ] recorded as a known difference but agrees now: " << json_quoted(inputs[i]) << "\n";
      }
    } else if (entry != known.inputs.end()) {
      ++known_still_differ;
    } else {
      std::string failure = json_quoted(inputs[i]) + "\n    " + difference;
      std::string rule;
      if (explained_by_rule(inputs[i], ours, node[i], known.rules, &rule)) {
        const auto href = [](const nlohmann::json& a) {
          return a.at("ok").get<bool>() ? a.at("href").dump() : std::string("failure");
        };
        failure += "\n    a recorded rule explains it; to record it, add to known_differences.txt:\n" +
                   json_quoted(inputs[i]) + "\t" + rule + ": parse_url gives " + href(ours) + ", Node 20 " + href(node[i]) + ".";
      }
      failures.push_back(failure);
    }
  }
  std::cout << "[ corpus ] " << inputs.size() << " inputs; " << agree << " agree with node; "
            << known_still_differ << " differ as recorded in known_differences.txt; " << failures.size()
            << " unrecorded disagreements";
  if (known_now_agree) std::cout << "; " << known_now_agree << " recorded ones agree now";
  std::cout << std::endl;
  for (const std::string& failure : failures) ADD_FAILURE() << "disagreement with node: " << failure;
}

// Mutations of corpus entries, compared with node in batches for a few
// seconds. QUELMAR_URL_FUZZ_SECONDS and QUELMAR_URL_FUZZ_SEED override the
// defaults (4 seconds; a fixed seed, so a run is repeatable on one machine);
// QUELMAR_URL_FUZZ_VERBOSE shows some of the differences the rules accept.
class Mutator {
 public:
  Mutator(std::vector<std::string> corpus, std::uint64_t seed) : corpus_(std::move(corpus)), rng_(seed) {}

  std::string next() {
    std::string s = pick(corpus_);
    const int mutations = 1 + static_cast<int>(below(3));
    for (int m = 0; m < mutations; ++m) mutate(s);
    return to_valid_utf8(s);
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

  void mutate(std::string& s) {
    static const std::vector<std::string> tokens = {
        "/", "//", "\\", ":", "::", "@", "?", "#", "[", "]", ".", "..", "/./", "/../", "%2e", "%2E%2e", "%", "%41",
        "%zz", "%00", "%25", "%c3%a9", "%ff", " ", "\t", "\n", std::string(1, '\0'), "\x01", "\x7f", "\xc3\xa9",
        "\xc3\x9f", "\xe3\x80\x82", "\xef\xbc\x8e", "\xc2\xad", "\xe2\x80\x8c", "\xe2\x98\x95", "\xef\xbc\xa1",
        "\xef\xbc\x91", "\xd8\xa7", "0x", "0X", "0", "00", "1", "7", "8", "9", "255", "256", "4294967295",
        "65535", "65536", "80", "443", "xn--", "xn--zca", "-", "_", "^", "|", "'", "\"", "<", ">", "`", "{", "}",
        "C:", "C|", "c|/", "localhost", "http:", "file:", "sc:", "[::1]", "[::ffff:1.2.3.4]", "1.2.3.4", "0x7f.1",
        "a", "Z", "~", "+", "=", "&", ";", ","};
    static const std::vector<std::string> schemes = {"http", "https", "ws", "wss", "ftp", "file", "sc",
                                                     "HTTP", "non-special", "a", "web+x"};
    switch (below(7)) {
      case 0: {  // insert a token
        s.insert(below(s.size() + 1), pick(tokens));
        break;
      }
      case 1: {  // delete a few bytes
        if (s.empty()) break;
        const std::size_t at = below(s.size());
        s.erase(at, 1 + below(3));
        break;
      }
      case 2: {  // replace a byte with a token
        if (s.empty()) break;
        const std::size_t at = below(s.size());
        s.replace(at, 1, pick(tokens));
        break;
      }
      case 3: {  // duplicate a slice
        if (s.empty()) break;
        const std::size_t at = below(s.size());
        const std::size_t len = 1 + below(std::min<std::size_t>(8, s.size() - at));
        s.insert(at, s.substr(at, len));
        break;
      }
      case 4: {  // another scheme
        const std::size_t colon = s.find(':');
        if (colon != std::string::npos) s.replace(0, colon, pick(schemes));
        break;
      }
      case 5: {  // splice with another entry
        const std::string& other = pick(corpus_);
        s = s.substr(0, below(s.size() + 1)) + other.substr(below(other.size() + 1));
        break;
      }
      default: {  // change a digit or letter's case
        if (s.empty()) break;
        char& c = s[below(s.size())];
        if (c >= '0' && c <= '9')
          c = static_cast<char>('0' + below(10));
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
          c = static_cast<char>(c ^ 0x20);
        break;
      }
    }
  }

  std::vector<std::string> corpus_;
  std::mt19937_64 rng_;
};

TEST(UrlDifferential, RandomMutationsAgreeWithNode) {
  SKIP_WITHOUT_NODE();
  const std::vector<std::string> corpus = read_corpus(kDir + "/corpus.txt");
  const KnownDifferences known = read_known_differences(kDir + "/known_differences.txt");
  double seconds = 4.0;
  std::uint64_t seed = 20240601;
  if (const char* s = std::getenv("QUELMAR_URL_FUZZ_SECONDS")) seconds = std::atof(s);
  if (const char* s = std::getenv("QUELMAR_URL_FUZZ_SEED")) seed = std::strtoull(s, nullptr, 10);
  const bool verbose = std::getenv("QUELMAR_URL_FUZZ_VERBOSE") != nullptr;  // show rule-explained ones
  Mutator mutator(corpus, seed);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::size_t total = 0, agree = 0, known_inputs = 0, by_rule = 0, batches = 0;
  std::map<std::string, std::size_t> rule_counts;
  std::vector<std::string> failures;
  do {
    std::vector<std::string> batch;
    for (int i = 0; i < 2000; ++i) batch.push_back(mutator.next());
    const std::vector<nlohmann::json> node = run_oracle(batch);
    ++batches;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      ++total;
      const nlohmann::json ours = our_answer(parse_url(batch[i]));
      const std::string difference = compare(ours, node[i]);
      std::string rule;
      if (difference.empty()) {
        ++agree;
      } else if (known.inputs.count(batch[i])) {
        ++known_inputs;
      } else if (explained_by_rule(batch[i], ours, node[i], known.rules, &rule)) {
        ++by_rule;
        if (verbose && rule_counts[rule] < 20)
          std::cout << "[ " << rule << " ] " << json_quoted(batch[i]) << "\n    " << difference << "\n";
        ++rule_counts[rule];
      } else if (failures.size() < 50) {
        failures.push_back(json_quoted(batch[i]) + "\n    " + difference);
      } else {
        failures.push_back("");
      }
    }
  } while (std::chrono::steady_clock::now() < deadline);

  std::cout << "[ random ] seed " << seed << ": " << total << " mutated inputs in " << batches << " batches; "
            << agree << " agree with node; " << known_inputs << " recorded inputs; " << by_rule
            << " explained by recorded rules";
  for (const auto& [rule, count] : rule_counts) std::cout << " (" << rule << ": " << count << ")";
  std::cout << "; " << failures.size() << " unrecorded disagreements" << std::endl;
  for (const std::string& failure : failures)
    if (!failure.empty()) ADD_FAILURE() << "disagreement with node: " << failure;
}

}  // namespace
}  // namespace quelmar::url_test
