# Turns the configuration source (shell/quelmar.conf.json) and the files of
# its frontend folder into one C++ source holding the built-in configuration.
# Run as: cmake -DCONFIG=<json> -DOUTPUT=<cpp> -P embed_config.cmake
cmake_minimum_required(VERSION 3.20)

file(READ "${CONFIG}" json)
get_filename_component(config_dir "${CONFIG}" DIRECTORY)

function(json_text out)
  string(JSON value GET "${json}" ${ARGN})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

json_text(display_name identity displayName)
json_text(version identity version)
json_text(identifier identity identifier)
json_text(description identity description)
json_text(package_name identity packageName)
json_text(authors identity authors)
json_text(frontend build frontendDist)
json_text(window_icon bundle windowIcon)
string(JSON capability_count LENGTH "${json}" security capabilities)
if(NOT capability_count EQUAL 0)
  message(FATAL_ERROR "the shell grants pages no capability; security.capabilities must stay empty")
endif()
foreach(setting csp devCsp)
  string(JSON kind TYPE "${json}" security ${setting})
  if(NOT kind STREQUAL "NULL")
    message(FATAL_ERROR "security.${setting} must be null: built-in pages carry no policy")
  endif()
endforeach()

if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "version '${version}' is not MAJOR.MINOR.PATCH")
endif()
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
set(patch ${CMAKE_MATCH_3})

# A C++ string literal for arbitrary text.
function(cxx_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(byte_array out file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

function(mime_type out path)
  get_filename_component(ext "${path}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(types ".html=text/html" ".htm=text/html" ".css=text/css" ".js=text/javascript"
            ".json=application/json" ".svg=image/svg+xml" ".png=image/png"
            ".ico=image/x-icon" ".txt=text/plain" ".woff2=font/woff2")
  set(type "application/octet-stream")
  foreach(entry ${types})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 e)
    if(e STREQUAL ext)
      list(GET pair 1 type)
    endif()
  endforeach()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

get_filename_component(frontend_dir "${config_dir}/${frontend}" ABSOLUTE)
file(GLOB_RECURSE frontend_files LIST_DIRECTORIES false RELATIVE "${frontend_dir}" "${frontend_dir}/*")
list(SORT frontend_files)

set(arrays "")
set(entries "")
set(index 0)
foreach(rel ${frontend_files})
  byte_array(bytes "${frontend_dir}/${rel}")
  mime_type(type "${rel}")
  cxx_literal(key "/${rel}")
  string(APPEND arrays "const std::uint8_t kAsset${index}[] = {\n    ${bytes}\n};\n")
  string(APPEND entries "    {${key}, \"${type}\", kAsset${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(icon_array "const std::uint8_t kWindowIcon[] = {0};\n")
set(icon_span "{}")
if(window_icon)
  if(NOT EXISTS "${config_dir}/${window_icon}")
    message(FATAL_ERROR "bundle.windowIcon names ${window_icon}, which is not in ${config_dir}")
  endif()
  byte_array(bytes "${config_dir}/${window_icon}")
  set(icon_array "const std::uint8_t kWindowIcon[] = {\n    ${bytes}\n};\n")
  set(icon_span "kWindowIcon")
endif()

foreach(name display_name identifier description package_name authors version)
  cxx_literal(${name}_literal "${${name}}")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from ${CONFIG} by cmake/embed_config.cmake; do not edit.
#include <cstdint>
#include <string_view>

#include \"config/config.h\"

namespace quelmar {
namespace {

${arrays}${icon_array}
const Asset kAssets[] = {
${entries}};

}  // namespace

const Config& builtin_config() {
  static const Config config{
      .identity = {.display_name = ${display_name_literal},
                   .version = {${major}, ${minor}, ${patch}, ${version_literal}},
                   .identifier = ${identifier_literal},
                   .description = ${description_literal},
                   .package_name = ${package_name_literal},
                   .authors = ${authors_literal}},
      .assets = kAssets,
      .window_icon_png = ${icon_span},
      .security = {.content_security_policy = {},
                   .dev_content_security_policy = {},
                   .freeze_prototype = false,
                   .asset_protocol = false,
                   .capabilities = {}},
  };
  return config;
}

}  // namespace quelmar
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
