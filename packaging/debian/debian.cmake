# What Debian asks of a package beyond the programs: the copyright file (the
# licence, in Debian's machine-readable form, made from LICENSE), the
# changelog and the manual pages, compressed as Debian keeps them.
find_program(KELVANE_GZIP gzip REQUIRED)

file(READ ${CMAKE_SOURCE_DIR}/LICENSE kelvane_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" kelvane_copyright_line "${kelvane_license}")
set(kelvane_copyright_holder "${CMAKE_MATCH_1}")
# A licence text in the copyright file: each line indented by one space,
# a blank line written as " ."
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" kelvane_license_body "${kelvane_license}")
string(REGEX REPLACE "\n$" "" kelvane_license_body "${kelvane_license_body}")
string(REPLACE "\n\n" "\n.\n" kelvane_license_body "${kelvane_license_body}")
string(REPLACE "\n" "\n " kelvane_license_body " ${kelvane_license_body}")
file(WRITE ${CMAKE_BINARY_DIR}/debian/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: kelvane\n"
  "\n"
  "Files: *\n"
  "Copyright: ${kelvane_copyright_holder}\n"
  "License: Expat\n"
  "\n"
  "License: Expat\n"
  "${kelvane_license_body}\n")

set(kelvane_compressed)
foreach(source docs/man/kelvane.1 docs/man/kelvane-explain.1 packaging/debian/changelog)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/debian/${name}.gz)
  # -n: no name or time inside, so the same page gives the same bytes.
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${KELVANE_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/${source} > ${compressed}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND kelvane_compressed ${compressed})
endforeach()
add_custom_target(debian-files ALL DEPENDS ${kelvane_compressed})

install(FILES ${CMAKE_BINARY_DIR}/debian/kelvane.1.gz ${CMAKE_BINARY_DIR}/debian/kelvane-explain.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
