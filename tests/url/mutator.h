#pragma once
// Random mutations of corpus entries for the differential URL test. The
// random numbers are drawn the same way on every platform and standard
// library, so a seed names the same inputs on Linux and under Wine.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quelmar::url_test {

class Mutator {
 public:
  Mutator(std::vector<std::string> corpus, std::uint64_t seed) : corpus_(std::move(corpus)), rng_(seed) {}
  std::string next();

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
  void mutate(std::string& s);

  std::vector<std::string> corpus_;
  std::mt19937_64 rng_;  // fully specified by the C++ standard
};

}  // namespace quelmar::url_test
