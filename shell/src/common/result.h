#pragma once
// Results, not exceptions, cross module boundaries: every fallible operation
// returns Result<T>, whose error carries the text a user or a log would see.
#include <expected>
#include <string>
#include <utility>

namespace quelmar {

struct Error {
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error{std::move(text)});
}

}  // namespace quelmar
