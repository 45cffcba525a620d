// Differential test: our parse_url against two oracles, Node's own URL and
// the whatwg-url package, on the corpus (tests/url/corpus.txt) and on a fixed
// number of random mutations of it. Every difference from an oracle must be
// recorded in tests/url/known_differences.txt, by input or by a class whose
// test (differential_support.cpp) accepts it. QUELMAR_URL_VERBOSE lists the
// inputs on which both oracles differ from us.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "differential_support.h"
#include "mutator.h"
#include "url/url.h"

namespace quelmar::url_test {
namespace {

const std::string kDir = QUELMAR_URL_TEST_DIR;

// Counts of one run against the oracles.
struct Tally {
  std::size_t inputs = 0;
  std::size_t agree[2] = {0, 0};
  std::size_t differ_from_both = 0;
  std::map<std::string, std::size_t> by_class[2];
  std::vector<std::string> failures;
  std::size_t more_failures = 0;

  void check(const std::string& input, const std::array<nlohmann::json, 2>& theirs, const KnownDifferences& known,
             bool show_fix) {
    ++inputs;
    const nlohmann::json ours = our_answer(parse_url(input));
    bool differs[2] = {false, false};
    for (const Oracle oracle : kOracles) {
      const auto k = static_cast<std::size_t>(oracle);
      const std::string difference = compare(ours, theirs[k]);
      if (difference.empty()) {
        ++agree[k];
        continue;
      }
      differs[k] = true;
      const std::string class_name = explain(input, ours, theirs[k], oracle, known);
      if (!class_name.empty()) {
        ++by_class[k][class_name];
        continue;
      }
      if (failures.size() >= 50) {
        ++more_failures;
        continue;
      }
      std::string failure = std::string("differs from ") + oracle_name(oracle) + ": " + json_quoted(input) +
                            "\n    " + difference;
      if (show_fix)
        failure += "\n    record it in known_differences.txt with its class, or fix the parser";
      failures.push_back(failure);
    }
    if (differs[0] && differs[1]) {
      ++differ_from_both;
      if (std::getenv("QUELMAR_URL_VERBOSE")) std::cout << "[ differs from both ] " << json_quoted(input) << "\n";
    }
  }

  void print(const std::string& what) const {
    std::cout << "[ " << what << " ] " << inputs << " inputs";
    for (const Oracle oracle : kOracles) {
      const auto k = static_cast<std::size_t>(oracle);
      std::cout << "; " << agree[k] << " agree with " << oracle_name(oracle);
      for (const auto& [name, count] : by_class[k]) std::cout << " (" << name << ": " << count << ")";
    }
    std::cout << "; " << differ_from_both << " differ from both; " << failures.size() + more_failures
              << " unexplained" << std::endl;
  }
};

TEST(UrlDifferential, CorpusAgreesWithTheOracles) {
  const std::vector<std::string> inputs = read_corpus(kDir + "/corpus.txt");
  const KnownDifferences known = read_known_differences(kDir + "/known_differences.txt");
  ASSERT_GE(inputs.size(), 300u);
  const OracleAnswers answers = run_oracles(inputs);
  Tally tally;
  for (std::size_t i = 0; i < inputs.size(); ++i) tally.check(inputs[i], answers[i], known, true);
  tally.print("corpus");
  for (const std::string& failure : tally.failures) ADD_FAILURE() << failure;
  EXPECT_EQ(tally.more_failures, 0u);
}

// QUELMAR_URL_FUZZ_CASES and QUELMAR_URL_FUZZ_SEED override the number of
// mutated inputs (12000) and the seed; the same seed gives the same inputs
// on every platform.
TEST(UrlDifferential, RandomMutationsAgreeWithTheOracles) {
  const std::vector<std::string> corpus = read_corpus(kDir + "/corpus.txt");
  const KnownDifferences known = read_known_differences(kDir + "/known_differences.txt");
  std::size_t cases = 12000;
  std::uint64_t seed = 20240601;
  if (const char* s = std::getenv("QUELMAR_URL_FUZZ_CASES")) cases = std::strtoull(s, nullptr, 10);
  if (const char* s = std::getenv("QUELMAR_URL_FUZZ_SEED")) seed = std::strtoull(s, nullptr, 10);
  Mutator mutator(corpus, seed);
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < cases; ++i) inputs.push_back(mutator.next());
  const OracleAnswers answers = run_oracles(inputs);
  Tally tally;
  for (std::size_t i = 0; i < inputs.size(); ++i) tally.check(inputs[i], answers[i], known, false);
  tally.print("random, seed " + std::to_string(seed));
  for (const std::string& failure : tally.failures) ADD_FAILURE() << failure;
  EXPECT_EQ(tally.more_failures, 0u);
}

}  // namespace
}  // namespace quelmar::url_test
