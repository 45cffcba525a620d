# Installs the npm packages that SOURCE's package-lock.json pins into DIR,
# for a test (an oracle, a real web application):
#   cmake -DNPM=... -DSOURCE=<folder of package.json> -DDIR=... -DPACKAGE=<one of them> -P npm_ci.cmake
# Does nothing when DIR already holds exactly that lock file's install.
file(READ ${SOURCE}/package-lock.json wanted)
if(EXISTS ${DIR}/package-lock.json AND EXISTS ${DIR}/node_modules/${PACKAGE}/package.json)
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
  message(FATAL_ERROR "npm ci of ${PACKAGE} in ${DIR} failed (${result})")
endif()
