# The pure modules (no toolkit, no OS calls), listed once: the shell's
# quelmar_pure library and the fuzz project's instrumented copy are both
# built from this list.
#
# quelmar_pure_sources(OUT): sets OUT to the pure sources as absolute paths,
# the URL module's Unicode tables among them, generated into the calling
# folder's build tree by cmake/idna_tables.cmake. QUELMAR_PURE_INCLUDE_DIR is
# the folder their headers are included from.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/idna_tables.cmake)
set(QUELMAR_PURE_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/src)

function(quelmar_pure_sources out)
  set(src ${QUELMAR_PURE_INCLUDE_DIR})
  # The URL module's files, whatever they are.
  file(GLOB url_sources CONFIGURE_DEPENDS ${src}/url/*.cpp)
  quelmar_idna_tables(${CMAKE_CURRENT_BINARY_DIR}/generated/idna_tables.cpp)
  set(${out}
      ${src}/config/asset_lookup.cpp
      ${src}/failure/json_literal.cpp
      ${src}/common/utf8.cpp
      ${src}/ready/line_scanner.cpp
      ${src}/ready/payload.cpp
      ${src}/toolkit/handover.cpp
      ${src}/toolkit/render_mode.cpp
      ${src}/toolkit/window_fit.cpp
      ${src}/pages/download_life.cpp
      ${src}/pages/page_rules.cpp
      ${src}/pages/page_life.cpp
      ${src}/pages/shell_keys.cpp
      ${src}/pages/popup_life.cpp
      ${src}/pages/launch_gate.cpp
      ${src}/pages/spelling.cpp
      ${src}/pages/window_close.cpp
      ${src}/pages/note_life.cpp
      ${src}/pages/permission_life.cpp
      ${url_sources}
      ${QUELMAR_IDNA_TABLES}
      PARENT_SCOPE)
endfunction()
