# Runs one fuzz target, prints its figures, and fails when it found an input
# that crashes, hangs or runs out of memory, saying where that input is:
#   cmake -DFUZZER=<program> -DNAME=<target> -DARTIFACTS=<folder> -DLOG=<file>
#         -DARGS=<libFuzzer arguments, "|"-separated> [-DFRESH=<folder>] -P run_fuzzer.cmake
# FRESH is emptied first (the folder a short run keeps its new inputs in).
# The whole output goes to LOG; a failure prints its end (the report).
string(REPLACE "|" ";" args "${ARGS}")
file(MAKE_DIRECTORY ${ARTIFACTS})
if(FRESH)
  file(REMOVE_RECURSE ${FRESH})
  file(MAKE_DIRECTORY ${FRESH})
endif()
get_filename_component(log_dir ${LOG} DIRECTORY)
file(MAKE_DIRECTORY ${log_dir})
execute_process(COMMAND ${FUZZER} -artifact_prefix=${ARTIFACTS}/ ${args}
                RESULT_VARIABLE status OUTPUT_FILE ${LOG} ERROR_FILE ${LOG})

file(STRINGS ${LOG} figures REGEX "^stat::(number_of_executed_units|new_units_added|peak_rss_mb)|^Done ")
foreach(line ${figures})
  message(STATUS "fuzz_${NAME}: ${line}")
endforeach()

# Inputs kept by this run or an earlier one that nobody has moved yet.
file(GLOB found ${ARTIFACTS}/crash-* ${ARTIFACTS}/timeout-* ${ARTIFACTS}/oom-* ${ARTIFACTS}/leak-*)
if(NOT status EQUAL 0 OR found)
  file(STRINGS ${LOG} lines)
  list(LENGTH lines count)
  set(first 0)
  if(count GREATER 80)
    math(EXPR first "${count} - 80")
  endif()
  list(SUBLIST lines ${first} -1 tail)
  list(JOIN tail "\n" tail)
  message(FATAL_ERROR "${tail}\n\nfuzz_${NAME} FAILED (status ${status}): the inputs are in ${ARTIFACTS}/ "
                      "(move them to fuzz/regressions/${NAME}/ and fix the fault); whole output in ${LOG}")
endif()
