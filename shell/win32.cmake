# The Windows shell: the Win32 toolkit, the executable's resources and
# quelmar.exe (graphical subsystem, statically linked). Included by
# shell/CMakeLists.txt when the target is Windows.
#
# With the real web view: download the Microsoft.Web.WebView2 NuGet package,
# unpack it (it is a zip file) and build with
#   make windows WEBVIEW2_SDK=<unpacked folder>
# (or -DQUELMAR_WEBVIEW2_SDK=<folder> on the cmake command line). On Windows,
# use an MSYS2 mingw-w64 toolchain with the same CMake options. Without it the
# recording stand-in web view is built, which the Wine tests use.

set(QUELMAR_WEBVIEW2_SDK "" CACHE PATH
    "Root folder of the WebView2 SDK package (holding build/native/include/WebView2.h); empty builds the recording stand-in web view")

set(QUELMAR_WIN32_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# UTF-8 <-> UTF-16 at the Win32 boundary, for every library that crosses it.
add_library(quelmar_utf16 STATIC src/common/utf16_win.cpp)
target_include_directories(quelmar_utf16 PUBLIC src)
target_compile_definitions(quelmar_utf16 PRIVATE ${QUELMAR_WIN32_DEFINITIONS})
target_link_libraries(quelmar_pure PUBLIC quelmar_utf16)
target_link_libraries(quelmar_logic PUBLIC quelmar_utf16)
target_compile_definitions(quelmar_logic PRIVATE ${QUELMAR_WIN32_DEFINITIONS})

add_library(quelmar_toolkit STATIC
  src/toolkit/toolkit.cpp
  src/toolkit/win32/platform_win32.cpp
  src/toolkit/win32/window_win32.cpp
  src/toolkit/win32/menu_win32.cpp
  src/toolkit/win32/window_icon_win32.cpp
  src/toolkit/win32/single_instance_win32.cpp)
target_include_directories(quelmar_toolkit PUBLIC src)
target_compile_definitions(quelmar_toolkit PRIVATE ${QUELMAR_WIN32_DEFINITIONS})
target_link_libraries(quelmar_toolkit PUBLIC quelmar_pure quelmar_utf16 Threads::Threads user32 gdi32 shell32)

if(QUELMAR_WEBVIEW2_SDK)
  set(QUELMAR_WEBVIEW2_INCLUDE ${QUELMAR_WEBVIEW2_SDK}/build/native/include)
  set(QUELMAR_WEBVIEW2_LOADER ${QUELMAR_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
  if(NOT EXISTS ${QUELMAR_WEBVIEW2_INCLUDE}/WebView2.h OR NOT EXISTS ${QUELMAR_WEBVIEW2_LOADER})
    message(FATAL_ERROR "QUELMAR_WEBVIEW2_SDK=${QUELMAR_WEBVIEW2_SDK} holds no build/native/include/WebView2.h "
                        "and build/native/x64/WebView2Loader.dll")
  endif()
  message(STATUS "Web view: WebView2 from ${QUELMAR_WEBVIEW2_SDK}")
  # WebView2.h includes "EventToken.h"; mingw ships it as eventtoken.h.
  set(QUELMAR_WEBVIEW2_COMPAT ${CMAKE_CURRENT_BINARY_DIR}/webview2-compat)
  file(WRITE ${QUELMAR_WEBVIEW2_COMPAT}/EventToken.h "#include_next <eventtoken.h>\n")
  target_sources(quelmar_toolkit PRIVATE src/toolkit/win32/webview2_win32.cpp)
  target_include_directories(quelmar_toolkit PRIVATE ${QUELMAR_WEBVIEW2_COMPAT} ${QUELMAR_WEBVIEW2_INCLUDE})
  target_link_libraries(quelmar_toolkit PUBLIC ole32 oleaut32 uuid shlwapi)
else()
  message(STATUS "Web view: the recording stand-in (no QUELMAR_WEBVIEW2_SDK given)")
  target_sources(quelmar_toolkit PRIVATE src/toolkit/win32/webview_standin_win32.cpp)
endif()

# The resources: version, application icon, manifest.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/quelmar.conf.json QUELMAR_CONF_JSON)
string(JSON QUELMAR_DISPLAY_NAME GET "${QUELMAR_CONF_JSON}" identity displayName)
set(QUELMAR_ICON_FILE ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.ico)
set(QUELMAR_MANIFEST_FILE ${CMAKE_CURRENT_SOURCE_DIR}/resources/quelmar.manifest)
set(QUELMAR_RESOURCE_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/generated/quelmar.rc)
configure_file(resources/quelmar.rc.in ${QUELMAR_RESOURCE_SCRIPT} @ONLY)
set_source_files_properties(${QUELMAR_RESOURCE_SCRIPT} PROPERTIES
  OBJECT_DEPENDS "${QUELMAR_ICON_FILE};${QUELMAR_MANIFEST_FILE}")

add_executable(quelmar WIN32 src/main/main.cpp ${QUELMAR_RESOURCE_SCRIPT})
target_link_libraries(quelmar PRIVATE quelmar_logic quelmar_toolkit quelmar_config)
if(QUELMAR_WEBVIEW2_SDK)
  add_custom_command(TARGET quelmar POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUELMAR_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:quelmar>
    COMMENT "Installing WebView2Loader.dll beside quelmar.exe")
endif()
