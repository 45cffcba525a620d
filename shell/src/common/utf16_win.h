#pragma once
// Text crosses the Win32 boundary as UTF-16; the shell works in UTF-8. These
// two are the only conversions between them.
#include <string>
#include <string_view>

namespace quelmar {

// Ill-formed UTF-8 becomes U+FFFD.
std::wstring to_utf16(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view utf16);

}  // namespace quelmar
