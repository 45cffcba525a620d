# The Windows shell: the Win32 toolkit with the WebView2 web view, the
# executable's resources and quelmar.exe (graphical subsystem, statically
# linked), with WebView2Loader.dll beside it. Included by shell/CMakeLists.txt
# when the target is Windows. The WebView2 SDK comes from
# cmake/webview2_sdk.cmake (restored from NuGet, or WEBVIEW2_SDK=<folder>).

include(${PROJECT_SOURCE_DIR}/cmake/webview2_sdk.cmake)

set(QUELMAR_WIN32_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# UTF-8 <-> UTF-16 at the Win32 boundary, for every library that crosses it.
add_library(quelmar_utf16 STATIC src/common/utf16_win.cpp)
target_include_directories(quelmar_utf16 PUBLIC src)
target_compile_definitions(quelmar_utf16 PRIVATE ${QUELMAR_WIN32_DEFINITIONS})
target_link_libraries(quelmar_pure PUBLIC quelmar_utf16)
target_link_libraries(quelmar_system PUBLIC quelmar_utf16)
target_compile_definitions(quelmar_system PRIVATE ${QUELMAR_WIN32_DEFINITIONS})
target_link_libraries(quelmar_logic PUBLIC quelmar_utf16)
target_compile_definitions(quelmar_logic PRIVATE ${QUELMAR_WIN32_DEFINITIONS})

add_library(quelmar_toolkit STATIC
  src/toolkit/toolkit.cpp
  src/toolkit/win32/platform_win.cpp
  src/toolkit/win32/window_win.cpp
  src/toolkit/win32/menu_win.cpp
  src/toolkit/win32/window_icon_win.cpp
  src/toolkit/win32/dpi_win.cpp
  src/toolkit/win32/single_instance_win.cpp
  src/toolkit/win32/session_end_win.cpp)
target_include_directories(quelmar_toolkit PUBLIC src)
target_compile_definitions(quelmar_toolkit PRIVATE ${QUELMAR_WIN32_DEFINITIONS})
target_link_libraries(quelmar_toolkit PUBLIC quelmar_pure quelmar_system quelmar_utf16 Threads::Threads user32 gdi32 shell32)

target_sources(quelmar_toolkit PRIVATE
  src/toolkit/win32/webview2_win.cpp
  src/toolkit/win32/webview2_pages_win.cpp
  src/toolkit/win32/webview2_input_win.cpp
  src/toolkit/win32/webview2_downloads_win.cpp
  src/toolkit/win32/default_handler_win.cpp)
target_link_libraries(quelmar_toolkit PRIVATE quelmar_webview2_sdk)
target_link_libraries(quelmar_toolkit PUBLIC ole32 oleaut32 uuid shlwapi)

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
add_custom_command(TARGET quelmar POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUELMAR_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:quelmar>
  COMMENT "Installing WebView2Loader.dll beside quelmar.exe")
