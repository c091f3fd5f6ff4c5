# Run by the package-windows target: fills PACKAGE_DIR and zips its content
# beside it. The members stand at the top of the zip, so that unzipping it
# into C:\kelvane gives C:\kelvane\kelvane.exe, as the recipes say. The
# examples go without the logs that running them leaves.
file(REMOVE_RECURSE ${PACKAGE_DIR} ${PACKAGE_DIR}.zip)
file(MAKE_DIRECTORY ${PACKAGE_DIR})
file(COPY ${PROGRAMS} ${SOURCE_DIR}/README.md ${SOURCE_DIR}/LICENSE DESTINATION ${PACKAGE_DIR})
file(COPY ${SOURCE_DIR}/examples DESTINATION ${PACKAGE_DIR} PATTERN "*.log" EXCLUDE)
file(GLOB members RELATIVE ${PACKAGE_DIR} ${PACKAGE_DIR}/*)
list(SORT members)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${PACKAGE_DIR}.zip --format=zip ${members}
                WORKING_DIRECTORY ${PACKAGE_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write ${PACKAGE_DIR}.zip")
endif()
message(STATUS "${PACKAGE_DIR}.zip")
