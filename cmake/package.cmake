# What `cmake --install` puts where, and the Debian package made from it.
include(GNUInstallDirs)

install(TARGETS contlapse RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The man page and the changelog go out compressed, as Debian wants them;
# gzip -n leaves out the name and time, so the same sources give the same
# bytes.
find_program(CONTLAPSE_GZIP_PROGRAM gzip)
set(_docs "${PROJECT_BINARY_DIR}/docs")
if(CONTLAPSE_GZIP_PROGRAM)
  foreach(doc contlapse.1 changelog)
    if(doc STREQUAL "changelog")
      set(_in "${PROJECT_SOURCE_DIR}/CHANGELOG")
    else()
      set(_in "${PROJECT_SOURCE_DIR}/docs/${doc}")
    endif()
    add_custom_command(OUTPUT "${_docs}/${doc}.gz"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${_docs}"
      COMMAND ${CMAKE_COMMAND} -DGZIP=${CONTLAPSE_GZIP_PROGRAM} -DIN=${_in} -DOUT=${_docs}/${doc}.gz
              -P "${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake"
      DEPENDS "${_in}" "${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake"
      VERBATIM)
  endforeach()
  add_custom_target(contlapse_docs ALL DEPENDS "${_docs}/contlapse.1.gz" "${_docs}/changelog.gz")
  # Built with the program, so that what `cmake --install` installs is there
  # after any build that makes the program, `--target contlapse` too.
  add_dependencies(contlapse contlapse_docs)
  install(FILES "${_docs}/contlapse.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES "${_docs}/changelog.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES docs/contlapse.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES CHANGELOG DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME changelog)
endif()

# The licence in Debian's machine-readable copyright format: the text of
# LICENSE with each line indented and each empty line a lone dot.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" _license_lines)
set(_license_body "")
foreach(line IN LISTS _license_lines)
  if(line STREQUAL "")
    string(APPEND _license_body " .\n")
  else()
    string(APPEND _license_body " ${line}\n")
  endif()
endforeach()
file(WRITE "${_docs}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: contlapse

Files: *
Copyright: The contlapse developers
License: Expat
${_license_body}")
install(FILES "${_docs}/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME contlapse)
set(CPACK_PACKAGE_VENDOR "The contlapse developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print elapsed days to the time-stamped records of a log")
set(CPACK_PACKAGE_DESCRIPTION
  "contlapse reads a text log and, for every line that begins with a timestamp
YY-MM-DD hh:mm:ss followed by a word starting with CONT, prints the time in
days from midnight at the start of a reference date to the record, with six
decimals, followed by the record line itself.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# Whoever builds the package is its maintainer, and says so when
# configuring: -DCPACK_DEBIAN_PACKAGE_MAINTAINER="Name <mail>". There is no
# made-up default; cpack stops without one.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # fills in libc6 and libstdc++6
# libbz2, loaded once bzip2 data want it, which dpkg-shlibdeps does not see.
if(CONTLAPSE_BZIP2_LOADED)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libbz2-1.0)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
