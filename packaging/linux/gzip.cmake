# cmake -DINPUT=<file> -DOUTPUT=<file.gz> -P gzip.cmake
# Maximum compression and no name or time stamp in the header (gzip -9n), as
# Debian wants for documentation: the same input gives the same bytes.
execute_process(COMMAND gzip -9n -c ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip ${INPUT}: ${status}")
endif()
