# Installing on Linux: the shell and the engine side by side in a private
# folder (the shell looks for the engine beside its own executable), a
# command on PATH that links to the shell, the desktop entry, icons and
# AppStream metadata. CPack turns the same into a .deb.
set(QUELMAR_PRIVATE_DIR lib/quelmar)
set(QUELMAR_PACKAGING ${PROJECT_SOURCE_DIR}/packaging/linux)
set(QUELMAR_ENGINE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/quelmar-backend)

install(TARGETS quelmar RUNTIME DESTINATION ${QUELMAR_PRIVATE_DIR})
set(QUELMAR_BUILT_PROGRAMS quelmar)
if(TARGET quelmar-backend-demo AND NOT TARGET quelmar-backend-delivered)
  # As a target, so that the package's stripping reaches the demo engine too.
  install(TARGETS quelmar-backend-demo RUNTIME DESTINATION ${QUELMAR_PRIVATE_DIR})
  list(APPEND QUELMAR_BUILT_PROGRAMS quelmar-backend)
  install(FILES ${QUELMAR_PACKAGING}/demo-engine.lintian-overrides
          DESTINATION share/lintian/overrides RENAME quelmar)
else()
  # A delivered engine goes in exactly as it was delivered.
  install(PROGRAMS ${QUELMAR_ENGINE} DESTINATION ${QUELMAR_PRIVATE_DIR})
endif()
# A stripped install also drops the compilers' version notes (.comment),
# which plain strip keeps, as Debian's own packaging does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${QUELMAR_BUILT_PROGRAMS})
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUELMAR_PRIVATE_DIR}/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
")
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK ../${QUELMAR_PRIVATE_DIR}/quelmar \"\${bin}/quelmar\" SYMBOLIC)
")

set(QUELMAR_ICONS ${PROJECT_SOURCE_DIR}/shell/icons)
install(FILES ${QUELMAR_PACKAGING}/com.quelmar.desktop.desktop DESTINATION share/applications)
install(FILES ${QUELMAR_PACKAGING}/com.quelmar.desktop.metainfo.xml DESTINATION share/metainfo)
foreach(icon "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=256x256")
  string(REPLACE "=" ";" pair "${icon}")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${QUELMAR_ICONS}/${file} DESTINATION share/icons/hicolor/${size}/apps
          RENAME com.quelmar.desktop.png)
endforeach()
install(FILES ${QUELMAR_ICONS}/icon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME com.quelmar.desktop.svg)

include(${QUELMAR_PACKAGING}/debian_docs.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelmar)
set(CPACK_PACKAGE_VENDOR Quelmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop window onto the Quelmar engine's pages")
# Read here rather than named as CPACK_PACKAGE_DESCRIPTION_FILE, which cpack
# would hand over with XML escapes (&apos;).
file(READ ${QUELMAR_PACKAGING}/description.txt CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUELMAR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# dpkg-shlibdeps reads the libraries both programs link against (GTK,
# WebKitGTK, the C++ runtime) and writes the matching dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The GStreamer source the web view's microphone and camera capture from:
# PipeWire's, or PulseAudio's (which PipeWire's own PulseAudio server serves
# as well). shlibdeps adds the libraries after it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-pipewire | gstreamer1.0-pulseaudio")
# A dictionary for marking misspelt words; without one nothing is marked.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-en-us | hunspell-dictionary")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
