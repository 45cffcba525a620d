#pragma once
// UTF-8 checks and repair, the one place the shell decodes UTF-8: a streaming
// validator (bytes may arrive in any number of pieces), a whole-text check,
// the WHATWG decoder's repair, and conversion to and from code points.
#include <cstdint>
#include <string>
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

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
inline bool is_valid_utf8(std::string_view bytes) {
  Utf8Validator validator;
  return validator.feed(bytes) && validator.complete();
}

// Replaces every invalid sequence with U+FFFD, as the WHATWG decoder does.
std::string to_valid_utf8(std::string_view bytes);

// The code points of UTF-8 text; an invalid sequence gives U+FFFD for each
// maximal invalid subpart, as to_valid_utf8 does.
std::u32string to_code_points(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

}  // namespace quelmar
