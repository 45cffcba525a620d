// Random mutations of corpus entries: tokens the URL parser treats
// specially, inserted, swapped in, spliced and case-flipped.
#include "mutator.h"

#include <algorithm>

#include "common/utf8.h"

namespace quelmar::url_test {

std::string Mutator::next() {
  std::string s = pick(corpus_);
  const int mutations = 1 + static_cast<int>(below(3));
  for (int m = 0; m < mutations; ++m) mutate(s);
  return to_valid_utf8(s);
}

void Mutator::mutate(std::string& s) {
  static const std::vector<std::string> tokens = {
      "/", "//", "\\", ":", "::", "@", "?", "#", "[", "]", ".", "..", "/./", "/../", "%2e", "%2E%2e", "%", "%41",
      "%zz", "%00", "%25", "%c3%a9", "%ff", " ", "\t", "\n", std::string(1, '\0'), "\x01", "\x7f", "\xc3\xa9",
      "\xc3\x9f", "\xe3\x80\x82", "\xef\xbc\x8e", "\xc2\xad", "\xe2\x80\x8c", "\xe2\x98\x95", "\xef\xbc\xa1",
      "\xef\xbc\x91", "\xd8\xa7", "0x", "0X", "0", "00", "1", "7", "8", "9", "255", "256", "4294967295",
      "65535", "65536", "80", "443", "xn--", "xn--zca", "-", "_", "^", "|", "'", "\"", "<", ">", "`", "{", "}",
      "C:", "C|", "c|/", "localhost", "http:", "file:", "sc:", "[::1]", "[::ffff:1.2.3.4]", "1.2.3.4", "0x7f.1",
      "a", "Z", "~", "+", "=", "&", ";", ",",
      // Domain to ASCII: ZWJ, alef, a combining long solidus, capital sharp s,
      // a dagger, an A-label that is not valid Punycode.
      "\xe2\x80\x8d", "\xd7\x90", "\xcc\xb8", "\xe1\xba\x9e", "\xe2\x80\xa0", "xn--a"};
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

}  // namespace quelmar::url_test
