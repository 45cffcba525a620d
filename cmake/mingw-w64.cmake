# Cross-compiles the Windows build with mingw-w64 (posix thread model, so
# std::thread and std::mutex work). Everything is linked statically: the
# executables need no mingw DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUELMAR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUELMAR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUELMAR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUELMAR_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUELMAR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests of Windows programs run them under Wine with the build's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)

# nlohmann_json is header-only and the host has it, but its package points at
# /usr/include, which must never reach the cross compiler (glibc's headers
# would shadow mingw's). A package of its own in the build tree exposes only
# the nlohmann folder.
if(CMAKE_BINARY_DIR AND EXISTS /usr/include/nlohmann/json.hpp)
  set(_quelmar_json ${CMAKE_BINARY_DIR}/mingw-host-json)
  if(NOT EXISTS ${_quelmar_json}/include/nlohmann)
    file(MAKE_DIRECTORY ${_quelmar_json}/include)
    file(CREATE_LINK /usr/include/nlohmann ${_quelmar_json}/include/nlohmann SYMBOLIC)
  endif()
  configure_file(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake
                 ${_quelmar_json}/nlohmann_jsonConfigVersion.cmake COPYONLY)
  file(CONFIGURE OUTPUT ${_quelmar_json}/nlohmann_jsonConfig.cmake CONTENT [=[
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include")
endif()
]=] @ONLY)
  set(nlohmann_json_DIR ${_quelmar_json} CACHE PATH "" FORCE)
endif()
