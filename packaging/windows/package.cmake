# The release of the Windows build: build-windows/kelvane-<version>-windows-x86_64.zip
# holding one folder with kelvane.exe, the README and the example.
#   cmake --build --preset windows --target package-windows

set(kelvane_package kelvane-${PROJECT_VERSION}-windows-x86_64)
set(kelvane_package_dir ${CMAKE_BINARY_DIR}/${kelvane_package})
add_custom_target(package-windows
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${kelvane_package_dir} ${kelvane_package_dir}.zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kelvane_package_dir}/examples
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kelvane> ${CMAKE_SOURCE_DIR}/README.md ${kelvane_package_dir}
  # The example and its source tree, not a log or target left by a run of it.
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/examples/example.txt ${kelvane_package_dir}/examples
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/examples/source ${kelvane_package_dir}/examples/source
  COMMAND ${CMAKE_COMMAND} -E tar cf ${kelvane_package}.zip --format=zip ${kelvane_package}
  COMMAND ${CMAKE_COMMAND} -E echo "${kelvane_package_dir}.zip"
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS kelvane
  VERBATIM)
