# The Windows toolkit: Win32 with the WebView2 web view, and what quelmar.exe
# takes beside main (the executable's resources, a graphical subsystem
# program, WebView2Loader.dll beside it). Included by shell/CMakeLists.txt,
# which makes the library and the executable from what is set here. The
# WebView2 SDK comes from cmake/webview2_sdk.cmake (restored from NuGet, or
# WEBVIEW2_SDK=<folder>).

include(${PROJECT_SOURCE_DIR}/cmake/webview2_sdk.cmake)

set(QUELMAR_TOOLKIT_SOURCES
  src/toolkit/win32/platform_win.cpp
  src/toolkit/win32/window_win.cpp
  src/toolkit/win32/notes_win.cpp
  src/toolkit/win32/menu_win.cpp
  src/toolkit/win32/window_icon_win.cpp
  src/toolkit/win32/dpi_win.cpp
  src/toolkit/win32/single_instance_win.cpp
  src/toolkit/win32/session_end_win.cpp
  src/toolkit/win32/webview2_win.cpp
  src/toolkit/win32/webview2_pages_win.cpp
  src/toolkit/win32/webview2_input_win.cpp
  src/toolkit/win32/downloads_win.cpp
  src/toolkit/win32/webview2_processes_win.cpp
  src/toolkit/win32/webview2_script_dialogs_win.cpp
  src/toolkit/win32/webview2_permissions_win.cpp
  src/toolkit/win32/webview2_notifications_win.cpp
  src/toolkit/win32/popups_win.cpp
  src/toolkit/win32/default_handler_win.cpp)
set(QUELMAR_TOOLKIT_LIBRARIES user32 gdi32 shell32 ole32 oleaut32 uuid shlwapi)
set(QUELMAR_TOOLKIT_PRIVATE_LIBRARIES quelmar_webview2_sdk)

# The resources: version, application icon, manifest.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/quelmar.conf.json QUELMAR_CONF_JSON)
string(JSON QUELMAR_DISPLAY_NAME GET "${QUELMAR_CONF_JSON}" identity displayName)
set(QUELMAR_ICON_FILE ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.ico)
set(QUELMAR_MANIFEST_FILE ${CMAKE_CURRENT_SOURCE_DIR}/resources/quelmar.manifest)
set(QUELMAR_RESOURCE_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/generated/quelmar.rc)
configure_file(resources/quelmar.rc.in ${QUELMAR_RESOURCE_SCRIPT} @ONLY)
set_source_files_properties(${QUELMAR_RESOURCE_SCRIPT} PROPERTIES
  OBJECT_DEPENDS "${QUELMAR_ICON_FILE};${QUELMAR_MANIFEST_FILE}")

set(QUELMAR_EXECUTABLE_KIND WIN32)
set(QUELMAR_EXECUTABLE_SOURCES ${QUELMAR_RESOURCE_SCRIPT})
set(QUELMAR_EXECUTABLE_COMPANIONS ${QUELMAR_WEBVIEW2_LOADER})
