# Installs the whatwg-url oracle, pinned by package-lock.json, into DIR:
#   cmake -DNPM=... -DSOURCE=tests/url -DDIR=... -P install_oracle.cmake
# Does nothing when DIR already holds exactly that lock file's install.
file(READ ${SOURCE}/package-lock.json wanted)
if(EXISTS ${DIR}/package-lock.json AND EXISTS ${DIR}/node_modules/whatwg-url/package.json)
  file(READ ${DIR}/package-lock.json installed)
  if(installed STREQUAL wanted)
    return()
  endif()
endif()
file(MAKE_DIRECTORY ${DIR})
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${DIR})
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error WORKING_DIRECTORY ${DIR}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci of the whatwg-url oracle failed (${result})")
endif()
