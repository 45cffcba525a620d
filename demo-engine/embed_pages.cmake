# Turns pages/*.html into a C++ source defining demo::pages (see pages.h).
# The stylesheet link to base.css is replaced by the stylesheet itself, so the
# pages stay viewable straight from the folder while served pages need nothing
# beyond themselves.
#   cmake -DPAGES_DIR=<demo-engine/pages> -DOUTPUT=<file.cpp> -P embed_pages.cmake

if(NOT PAGES_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DPAGES_DIR=<dir> -DOUTPUT=<file.cpp> -P embed_pages.cmake")
endif()

file(READ "${PAGES_DIR}/base.css" css)
set(link "<link rel=\"stylesheet\" href=\"base.css\">")

set(source "// Generated from ${PAGES_DIR} by embed_pages.cmake; do not edit.\n#include \"pages.h\"\n\nnamespace demo::pages {\n")
foreach(page chat setup error)
  file(READ "${PAGES_DIR}/${page}.html" html)
  string(FIND "${html}" "${link}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${page}.html does not link base.css")
  endif()
  string(REPLACE "${link}" "<style>\n${css}</style>" html "${html}")
  # Bytes as hex, so any content (quotes, backslashes, UTF-8) embeds as is;
  # 16 bytes to a line.
  string(HEX "${html}" hex)
  string(REGEX REPLACE "(................................)" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND source "\nstatic const char ${page}_bytes[] = {\n${bytes}};\n")
  string(APPEND source "extern const std::string_view ${page}{${page}_bytes, sizeof ${page}_bytes};\n")
endforeach()
string(APPEND source "\n}  // namespace demo::pages\n")

# Rewrite only on change, so an unchanged page does not rebuild the engine.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL source)
  file(WRITE "${OUTPUT}" "${source}")
endif()
