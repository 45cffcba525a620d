# The documents a Debian package carries: copyright, changelog and manual
# page. The changelog and the manual page are made from the project's version
# and the date of its release in the AppStream metadata, so neither can fall
# behind; both are installed compressed with gzip -9n, as Debian wants.
set(QUELMAR_MAINTAINER "Quelmar developers <developers@quelmar.com>")
set(QUELMAR_METAINFO ${QUELMAR_PACKAGING}/com.quelmar.desktop.metainfo.xml)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUELMAR_METAINFO})
file(READ ${QUELMAR_METAINFO} metainfo)
if(NOT metainfo MATCHES "<release version=\"${PROJECT_VERSION}\" date=\"([0-9]+-[0-9]+-[0-9]+)\"")
  message(FATAL_ERROR "${QUELMAR_METAINFO} has no <release> for version ${PROJECT_VERSION}: add one with its date")
endif()
set(QUELMAR_RELEASE_DATE ${CMAKE_MATCH_1})
execute_process(COMMAND date -u -R -d "${QUELMAR_RELEASE_DATE} 00:00:00 UTC"
                OUTPUT_VARIABLE QUELMAR_RELEASE_TIME OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(QUELMAR_DEBIAN_DOCS ${CMAKE_BINARY_DIR}/packaging)
configure_file(${QUELMAR_PACKAGING}/changelog.in ${QUELMAR_DEBIAN_DOCS}/changelog @ONLY)
configure_file(${QUELMAR_PACKAGING}/quelmar.1.in ${QUELMAR_DEBIAN_DOCS}/quelmar.1 @ONLY)
set(QUELMAR_DEBIAN_GZ)
foreach(file changelog quelmar.1)
  add_custom_command(OUTPUT ${QUELMAR_DEBIAN_DOCS}/${file}.gz
                     COMMAND ${CMAKE_COMMAND} -DINPUT=${QUELMAR_DEBIAN_DOCS}/${file}
                             -DOUTPUT=${QUELMAR_DEBIAN_DOCS}/${file}.gz -P ${QUELMAR_PACKAGING}/gzip.cmake
                     DEPENDS ${QUELMAR_DEBIAN_DOCS}/${file} ${QUELMAR_PACKAGING}/gzip.cmake)
  list(APPEND QUELMAR_DEBIAN_GZ ${QUELMAR_DEBIAN_DOCS}/${file}.gz)
endforeach()
add_custom_target(quelmar-debian-docs ALL DEPENDS ${QUELMAR_DEBIAN_GZ})
# The version has no Debian revision, so the package is a native one, whose
# Debian changelog is named changelog.gz.
install(FILES ${QUELMAR_PACKAGING}/copyright ${QUELMAR_DEBIAN_DOCS}/changelog.gz DESTINATION share/doc/quelmar)
install(FILES ${QUELMAR_DEBIAN_DOCS}/quelmar.1.gz DESTINATION share/man/man1)
