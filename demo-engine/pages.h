// The HTML pages, embedded at build time from pages/*.html by embed_pages.cmake
// (which also inlines pages/base.css, so a served page needs nothing else).
#pragma once

#include <string_view>

namespace demo::pages {

extern const std::string_view chat;
extern const std::string_view setup;
// Holds {{STATUS}}, {{TITLE}} and {{MESSAGE}}, filled in by routes.cpp.
extern const std::string_view error;

}  // namespace demo::pages
