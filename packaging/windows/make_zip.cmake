# Run by the package-windows target: fills PACKAGE_DIR and zips its content
# beside it. The members stand at the top of the zip, so that unzipping it
# into C:\kelvane gives C:\kelvane\kelvane.exe, as the recipes say. The
# examples go without the logs that running them leaves.
file(REMOVE_RECURSE ${PACKAGE_DIR} ${PACKAGE_DIR}.zip)
file(MAKE_DIRECTORY ${PACKAGE_DIR})
file(COPY ${PROGRAMS} ${SOURCE_DIR}/README.md ${SOURCE_DIR}/LICENSE DESTINATION ${PACKAGE_DIR})
file(COPY ${SOURCE_DIR}/examples DESTINATION ${PACKAGE_DIR} PATTERN "*.log" EXCLUDE PATTERN ".cache" EXCLUDE)
# The manual pages as plain text, for Windows, which has no man: what
# "kelvane --help" points to there.
file(MAKE_DIRECTORY ${PACKAGE_DIR}/manual)
foreach(page kelvane kelvane-explain)
  execute_process(COMMAND groff -t -man -Tutf8 -rLL=78n -P-cbou ${SOURCE_DIR}/docs/man/${page}.1
                  OUTPUT_FILE ${PACKAGE_DIR}/manual/${page}.1.txt RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not render docs/man/${page}.1 (groff)")
  endif()
endforeach()
file(GLOB members RELATIVE ${PACKAGE_DIR} ${PACKAGE_DIR}/*)
list(SORT members)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${PACKAGE_DIR}.zip --format=zip ${members}
                WORKING_DIRECTORY ${PACKAGE_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write ${PACKAGE_DIR}.zip")
endif()
message(STATUS "${PACKAGE_DIR}.zip")
