# quelmar_idna_tables(OUTPUT): generates the URL module's Unicode tables at
# OUTPUT from Unicode's data files as Debian installs them (unicode-data,
# unicode-idna), and sets QUELMAR_IDNA_TABLES to it. Used by the shell and
# the fuzz build alike.
set(QUELMAR_UCD_DIR /usr/share/unicode CACHE PATH "Unicode Character Database files (UnicodeData.txt, extracted/)")
set(QUELMAR_IDNA_MAPPING_TABLE ${QUELMAR_UCD_DIR}/idna/IdnaMappingTable.txt CACHE FILEPATH
    "The UTS #46 mapping table, IdnaMappingTable.txt")

function(quelmar_idna_tables output)
  find_program(QUELMAR_PYTHON3_FOR_TABLES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(QUELMAR_PYTHON3_FOR_TABLES python3 REQUIRED)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../shell/src/url/idna_tables.py)
  set(updates ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../shell/src/url/idna_updates.txt)
  set(inputs ${QUELMAR_IDNA_MAPPING_TABLE} ${QUELMAR_UCD_DIR}/UnicodeData.txt ${QUELMAR_UCD_DIR}/ReadMe.txt
      ${QUELMAR_UCD_DIR}/DerivedNormalizationProps.txt ${QUELMAR_UCD_DIR}/extracted/DerivedBidiClass.txt
      ${QUELMAR_UCD_DIR}/extracted/DerivedJoiningType.txt ${QUELMAR_UCD_DIR}/extracted/DerivedGeneralCategory.txt
      ${QUELMAR_UCD_DIR}/extracted/DerivedCombiningClass.txt)
  foreach(input ${inputs})
    if(NOT EXISTS ${input})
      message(FATAL_ERROR "${input} is missing: install unicode-data and unicode-idna (tools/install-deps.sh)")
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${QUELMAR_PYTHON3_FOR_TABLES} ${script} ${QUELMAR_UCD_DIR} ${QUELMAR_IDNA_MAPPING_TABLE} ${updates}
            ${output}
    DEPENDS ${script} ${updates} ${inputs}
    COMMENT "Generating the URL module's Unicode tables")
  set(QUELMAR_IDNA_TABLES ${output} PARENT_SCOPE)
endfunction()
