# The quardel command, the install layout and the Debian package.
#
#   bin/quardel                       the launcher: makes, checks, upgrades and
#                                     starts the user's personal copy
#   lib/quardel/quardel.exe           the distribution copy, read-only
#   lib/quardel/quarinit.exe          its initializer
#   lib/quardel/keyblock_carry        the launcher's key block helper
#   share/man/man1/                   quardel(1), quarinit(1)
#   share/doc/quardel/                README.md, README!.NOW, FORMAT.md
#
# The programs are copied byte for byte: install(PROGRAMS) is never stripped
# (not even by `cmake --install --strip`), and the package turns stripping
# off, so the key block stays where quarinit.exe was built to look for it.
# (A debhelper packaging would need the same: dh_strip -Xquardel.exe.)
include(GNUInstallDirs)

set(QUARDEL_PROGRAM_DIR "lib/quardel" CACHE STRING
    "Where the programs go, below the install prefix")
set(QUARDEL_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/quardel")

# The launcher finds the programs and README!.NOW relative to itself, so the
# same text works from any prefix; the build tree gets one in bin/ that
# starts the build's own programs.
function(quardel_launcher output programs docs)
  set(QUARDEL_PROGRAMS_FROM_LAUNCHER "${programs}")
  set(QUARDEL_DOCS_FROM_LAUNCHER "${docs}")
  configure_file(${CMAKE_SOURCE_DIR}/launcher/quardel.in ${output} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

file(RELATIVE_PATH build_docs ${CMAKE_BINARY_DIR}/bin ${CMAKE_SOURCE_DIR})
quardel_launcher(${CMAKE_BINARY_DIR}/bin/quardel .. ${build_docs})
file(RELATIVE_PATH installed_programs /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${QUARDEL_PROGRAM_DIR})
file(RELATIVE_PATH installed_docs /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${QUARDEL_DOC_DIR})
quardel_launcher(${CMAKE_BINARY_DIR}/install/quardel ${installed_programs} ${installed_docs})

install(PROGRAMS ${CMAKE_BINARY_DIR}/install/quardel DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES $<TARGET_FILE:quardel.exe> DESTINATION ${QUARDEL_PROGRAM_DIR}
        PERMISSIONS OWNER_READ OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(PROGRAMS $<TARGET_FILE:quarinit.exe> $<TARGET_FILE:keyblock_carry>
        DESTINATION ${QUARDEL_PROGRAM_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/quardel.1 ${CMAKE_SOURCE_DIR}/man/quarinit.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md "${CMAKE_SOURCE_DIR}/README!.NOW"
        DESTINATION ${QUARDEL_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/FORMAT.md DESTINATION ${QUARDEL_DOC_DIR} OPTIONAL)

# `cpack -G DEB`: a package for `apt install ./quardel_<version>_<arch>.deb`.
set(CPACK_PACKAGE_NAME quardel)
set(CPACK_PACKAGE_VENDOR "QUARDEL")
set(CPACK_PACKAGE_CONTACT "QUARDEL maintainers <quardel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file encryption with a full-screen text-mode file browser")
set(CPACK_PACKAGE_DESCRIPTION "QUARDEL encrypts and decodes files in place with a \
five-character code, from a full-screen file browser for an 80x25 terminal. Each user's \
personal copy of the program carries its own key material; the quardel command makes it \
on first use and carries it into new versions of the program.")
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
