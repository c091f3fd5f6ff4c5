# Run by the package-windows target: fills PACKAGE_DIR and zips it beside
# itself. The examples go without the logs that running them leaves.
file(REMOVE_RECURSE ${PACKAGE_DIR} ${PACKAGE_DIR}.zip)
file(MAKE_DIRECTORY ${PACKAGE_DIR})
file(COPY ${PROGRAMS} ${SOURCE_DIR}/README.md DESTINATION ${PACKAGE_DIR})
file(COPY ${SOURCE_DIR}/examples DESTINATION ${PACKAGE_DIR} PATTERN "*.log" EXCLUDE)
get_filename_component(parent ${PACKAGE_DIR} DIRECTORY)
get_filename_component(name ${PACKAGE_DIR} NAME)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${name}.zip --format=zip ${name}
                WORKING_DIRECTORY ${parent} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write ${PACKAGE_DIR}.zip")
endif()
message(STATUS "${PACKAGE_DIR}.zip")
