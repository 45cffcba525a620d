#pragma once
// A streaming UTF-8 validator: bytes may arrive in any number of pieces.
#include <cstdint>
#include <string_view>

namespace quelmar {

class Utf8Validator {
 public:
  // False as soon as the bytes seen so far cannot be the start of valid
  // UTF-8; the validator then stays failed.
  bool feed(std::string_view bytes);
  // True when everything fed is valid and no sequence is left unfinished.
  bool complete() const { return !failed_ && pending_ == 0; }
  bool failed() const { return failed_; }
  void reset() { pending_ = 0; lower_ = 0x80; upper_ = 0xBF; failed_ = false; }

 private:
  int pending_ = 0;  // continuation bytes still expected
  std::uint8_t lower_ = 0x80;
  std::uint8_t upper_ = 0xBF;
  bool failed_ = false;
};

// Replaces every invalid sequence with U+FFFD, as the WHATWG decoder does.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace quelmar
