# The release of the Windows build: build-windows/kelvane-<version>-windows-x86_64.zip
# holding, at its top, kelvane.exe, kelvane-explain.exe, the README, the
# licence, the manual pages as text (manual\) and the examples: unzipped
# into C:\kelvane it gives C:\kelvane\kelvane.exe.
#   cmake --build --preset windows --target package-windows

set(kelvane_package kelvane-${PROJECT_VERSION}-windows-x86_64)
add_custom_target(package-windows
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DPACKAGE_DIR=${CMAKE_BINARY_DIR}/${kelvane_package}
          "-DPROGRAMS=$<TARGET_FILE:kelvane>;$<TARGET_FILE:kelvane-explain>"
          -P ${CMAKE_CURRENT_LIST_DIR}/make_zip.cmake
  DEPENDS kelvane kelvane-explain
  VERBATIM)
