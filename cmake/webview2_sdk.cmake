# The WebView2 SDK for the Windows build. QUELMAR_WEBVIEW2_SDK names an
# unpacked Microsoft.Web.WebView2 package; when it is empty the package is
# restored from NuGet at the version pinned in cmake/webview2/webview2-sdk.proj,
# with `dotnet restore`, into the build tree. A failure stops configuring with
# what is missing: there is no Windows build without the real web view.
#
# Defines the target quelmar_webview2_sdk (WebView2.h on the include path)
# and sets QUELMAR_WEBVIEW2_LOADER (the x64 WebView2Loader.dll).

set(QUELMAR_WEBVIEW2_SDK "" CACHE PATH
    "Unpacked Microsoft.Web.WebView2 package (holding build/native/include/WebView2.h); empty restores it from NuGet")

set(_wv2_project ${CMAKE_CURRENT_LIST_DIR}/webview2/webview2-sdk.proj)
# A new pin configures (and restores) again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_wv2_project})
file(STRINGS ${_wv2_project} _wv2_line REGEX "Include=\"Microsoft.Web.WebView2\"")
string(REGEX MATCH "Version=\"\\[([0-9.]+)\\]\"" _wv2_match "${_wv2_line}")
set(QUELMAR_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
if(NOT QUELMAR_WEBVIEW2_VERSION)
  message(FATAL_ERROR "${_wv2_project} pins no Microsoft.Web.WebView2 version")
endif()

function(_quelmar_webview2_check root how)
  if(NOT EXISTS ${root}/build/native/include/WebView2.h OR NOT EXISTS ${root}/build/native/x64/WebView2Loader.dll)
    message(FATAL_ERROR "${how}: ${root} holds no build/native/include/WebView2.h and "
                        "build/native/x64/WebView2Loader.dll")
  endif()
endfunction()

if(QUELMAR_WEBVIEW2_SDK)
  set(_wv2_root ${QUELMAR_WEBVIEW2_SDK})
  _quelmar_webview2_check(${_wv2_root} "QUELMAR_WEBVIEW2_SDK (WEBVIEW2_SDK=...)")
  message(STATUS "WebView2 SDK: ${_wv2_root}")
else()
  set(_wv2_packages ${CMAKE_BINARY_DIR}/nuget)
  set(_wv2_root ${_wv2_packages}/microsoft.web.webview2/${QUELMAR_WEBVIEW2_VERSION})
  if(NOT EXISTS ${_wv2_root}/build/native/include/WebView2.h)
    set(_wv2_how "The Windows build needs the NuGet package Microsoft.Web.WebView2 ${QUELMAR_WEBVIEW2_VERSION}")
    set(_wv2_instead "or download that package from https://www.nuget.org/packages/Microsoft.Web.WebView2/${QUELMAR_WEBVIEW2_VERSION}, "
                     "unpack it (it is a zip file) and configure with WEBVIEW2_SDK=<unpacked folder> "
                     "(-DQUELMAR_WEBVIEW2_SDK=<folder>)")
    find_program(QUELMAR_DOTNET dotnet)
    if(NOT QUELMAR_DOTNET)
      message(FATAL_ERROR "${_wv2_how}, which is restored with the .NET SDK's `dotnet`, and no `dotnet` is on "
                          "PATH. Install the .NET SDK (https://dotnet.microsoft.com/download), "
                          ${_wv2_instead} ".")
    endif()
    # The project is restored from a copy in the build tree, so that its
    # intermediate files stay out of the sources.
    set(_wv2_work ${CMAKE_BINARY_DIR}/webview2-restore)
    configure_file(${_wv2_project} ${_wv2_work}/webview2-sdk.proj COPYONLY)
    message(STATUS "WebView2 SDK: restoring Microsoft.Web.WebView2 ${QUELMAR_WEBVIEW2_VERSION} from NuGet")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
              DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
              ${QUELMAR_DOTNET} restore ${_wv2_work}/webview2-sdk.proj --packages ${_wv2_packages}
      RESULT_VARIABLE _wv2_status OUTPUT_VARIABLE _wv2_out ERROR_VARIABLE _wv2_out)
    if(NOT _wv2_status EQUAL 0)
      message(FATAL_ERROR "${_wv2_how}, and `dotnet restore` could not fetch it from NuGet (status "
                          "${_wv2_status}):\n${_wv2_out}\nMake https://api.nuget.org reachable (or a NuGet source "
                          "that serves it, in NuGet.Config), " ${_wv2_instead} ".")
    endif()
  endif()
  _quelmar_webview2_check(${_wv2_root} "Restoring Microsoft.Web.WebView2 ${QUELMAR_WEBVIEW2_VERSION}")
  message(STATUS "WebView2 SDK: Microsoft.Web.WebView2 ${QUELMAR_WEBVIEW2_VERSION} in ${_wv2_root}")
endif()

set(QUELMAR_WEBVIEW2_LOADER ${_wv2_root}/build/native/x64/WebView2Loader.dll)

# WebView2.h includes "EventToken.h"; mingw ships it as eventtoken.h.
set(_wv2_compat ${CMAKE_BINARY_DIR}/webview2-compat)
file(WRITE ${_wv2_compat}/EventToken.h "#include_next <eventtoken.h>\n")
add_library(quelmar_webview2_sdk INTERFACE)
target_include_directories(quelmar_webview2_sdk SYSTEM INTERFACE ${_wv2_compat} ${_wv2_root}/build/native/include)
