#pragma once
// Answers a request for one of the shell's own pages from the asset table.
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"

namespace quelmar {

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The path of a request (as it appears in the address, without query or
// fragment) is looked up with one trailing "/" dropped, percent-escapes
// decoded and an empty path taken as "index.html"; then with ".html"
// appended, then with "/index.html" appended, and last "index.html" itself.
// Nothing when no candidate is in the table.
const Asset* lookup_asset(std::span<const Asset> assets, std::string_view path);

}  // namespace quelmar
