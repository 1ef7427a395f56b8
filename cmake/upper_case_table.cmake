# The upper-case table of core/src/text, generated from Debian's unicode-data.
# Sets UPPER_CASE_TABLE_SOURCE to the generated source file.
set(TOLVANE_UNICODE_DATA "/usr/share/unicode" CACHE PATH "Folder with UnicodeData.txt and SpecialCasing.txt")
set(TOLVANE_PYTHON "/usr/bin/python3" CACHE FILEPATH "Python that runs the build's generators")
foreach(file UnicodeData.txt SpecialCasing.txt)
  if(NOT EXISTS ${TOLVANE_UNICODE_DATA}/${file})
    message(FATAL_ERROR "${TOLVANE_UNICODE_DATA}/${file} is missing: install unicode-data (scripts/install-deps.sh)")
  endif()
endforeach()
set(UPPER_CASE_TABLE_SOURCE ${CMAKE_BINARY_DIR}/generated/upper_case_table.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
add_custom_command(OUTPUT ${UPPER_CASE_TABLE_SOURCE}
  COMMAND ${TOLVANE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/upper_case_table.py
    ${TOLVANE_UNICODE_DATA}/UnicodeData.txt ${TOLVANE_UNICODE_DATA}/SpecialCasing.txt ${UPPER_CASE_TABLE_SOURCE}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/upper_case_table.py
    ${TOLVANE_UNICODE_DATA}/UnicodeData.txt ${TOLVANE_UNICODE_DATA}/SpecialCasing.txt
  COMMENT "Generating the upper-case table"
  VERBATIM)
