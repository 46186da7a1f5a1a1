# The quardel command, the install layout and the Debian package.
#
#   bin/quardel                       the launcher: makes, checks, upgrades and
#                                     starts the user's personal copy
#   libexec/quardel/quardel.exe       the distribution copy, read-only, its
#                                     debug information removed
#   libexec/quardel/quarinit.exe      its initializer
#   libexec/quardel/keyblock_carry    the launcher's key block helper
#   libexec/quardel/keyblock_lock     its helper for locked copies
#   share/man/man1/                   quardel(1), quarinit(1), compressed
#   share/doc/quardel/                README.md, README!.NOW, FORMAT.md,
#                                     copyright
#   share/bash-completion/completions/quardel, share/zsh/vendor-completions/
#   _quardel, share/fish/vendor_completions.d/quardel.fish
#                                     the command's completions
#
# The programs in libexec/ are started by the quardel command, never by the
# user. Each user's personal copy is a copy of the installed quardel.exe, so
# it is installed without its debug information (a fourteenth of the size):
# install/quardel.exe below, made with objcopy --strip-debug, which leaves
# every loaded byte at its file offset and keeps the symbol table, whose
# quardel_keyblock is how keyblock_carry finds the block. The build checks
# that the block stands at the offsets quarinit.exe writes. It is installed
# with install(FILES), which neither `cmake --install --strip` nor cpack's
# stripping touches; debian/rules keeps dh_strip and dh_dwz away from it.
# quarinit.exe, keyblock_carry and keyblock_lock read no symbol of their own
# and are installed as targets, which stripping strips.
include(GNUInstallDirs)

# Where the programs go, below the install prefix (-DCMAKE_INSTALL_LIBEXECDIR
# moves them).
set(QUARDEL_PROGRAM_DIR "${CMAKE_INSTALL_LIBEXECDIR}/quardel")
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

# The distribution copy as installed: quardel.exe without its debug
# information, made under a temporary name and put in place only once the
# key block was found at the very offsets quarinit.exe was built with.
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "objcopy (binutils) is needed to install quardel.exe without its debug information")
endif()
set(installed_exe ${CMAKE_BINARY_DIR}/install/quardel.exe)
set(installed_offsets ${CMAKE_BINARY_DIR}/install/keyblock_offsets.h)
set(built_offsets ${CMAKE_BINARY_DIR}/generated/quarinit/keyblock_offsets.h)
add_custom_command(OUTPUT ${installed_exe}
                   COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:quardel.exe> ${installed_exe}.tmp
                   COMMAND keyblock_offsets ${installed_exe}.tmp ${installed_offsets}
                   COMMAND ${CMAKE_COMMAND} -E compare_files ${built_offsets} ${installed_offsets}
                   COMMAND ${CMAKE_COMMAND} -E rename ${installed_exe}.tmp ${installed_exe}
                   DEPENDS quardel.exe keyblock_offsets ${built_offsets}
                   COMMENT "Removing the debug information from the installed quardel.exe"
                   VERBATIM)
add_custom_target(quardel_installed_exe ALL DEPENDS ${installed_exe})
add_dependencies(quardel_installed_exe keyblock_offsets_header)

# The man pages as Debian ships them, with the project's version and the
# install's own paths: gzip -9n gives the same bytes on every build.
set(QUARDEL_PROGRAMS ${CMAKE_INSTALL_PREFIX}/${QUARDEL_PROGRAM_DIR})
set(QUARDEL_DOCS ${CMAKE_INSTALL_PREFIX}/${QUARDEL_DOC_DIR})
set(QUARDEL_DATADIR ${CMAKE_INSTALL_FULL_DATADIR})
set(quardel_man_pages "")
foreach(page quardel.1 quarinit.1)
  configure_file(${CMAKE_SOURCE_DIR}/man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/man/${page} > ${compressed}
                     DEPENDS ${CMAKE_BINARY_DIR}/man/${page} VERBATIM)
  list(APPEND quardel_man_pages ${compressed})
endforeach()
# Debian's changelog and lintian overrides, which only the package made by
# cpack carries (a debhelper build installs its own).
set(debian_changelog ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
add_custom_command(OUTPUT ${debian_changelog}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
                   COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/debian/changelog > ${debian_changelog}
                   DEPENDS ${CMAKE_SOURCE_DIR}/debian/changelog VERBATIM)
add_custom_target(quardel_install_docs ALL DEPENDS ${quardel_man_pages} ${debian_changelog})

install(PROGRAMS ${CMAKE_BINARY_DIR}/install/quardel DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${installed_exe} DESTINATION ${QUARDEL_PROGRAM_DIR}
        PERMISSIONS OWNER_READ OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS quarinit.exe keyblock_carry keyblock_lock RUNTIME DESTINATION ${QUARDEL_PROGRAM_DIR})
install(FILES ${quardel_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/launcher/quardel.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quardel)
install(FILES ${CMAKE_SOURCE_DIR}/launcher/_quardel
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${CMAKE_SOURCE_DIR}/launcher/quardel.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${CMAKE_SOURCE_DIR}/README.md "${CMAKE_SOURCE_DIR}/README!.NOW"
              ${CMAKE_SOURCE_DIR}/docs/FORMAT.md
        DESTINATION ${QUARDEL_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/debian/copyright DESTINATION ${QUARDEL_DOC_DIR})
install(FILES ${debian_changelog} DESTINATION ${QUARDEL_DOC_DIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/debian/quardel.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quardel
        COMPONENT debian EXCLUDE_FROM_ALL)

# `cpack -G DEB`: a package for `apt install ./quardel_<version>_<arch>.deb`,
# with the maintainer, version and description of debian/control and
# debian/changelog, so both ways of packaging say the same.
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/control maintainer REGEX "^Maintainer: ")
string(REGEX REPLACE "^Maintainer: " "" maintainer "${maintainer}")
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog release LIMIT_COUNT 1)
if(NOT release MATCHES "^quardel \\(${PROJECT_VERSION}-([0-9A-Za-z.+~]+)\\) ")
  message(FATAL_ERROR "debian/changelog's first entry is not of version ${PROJECT_VERSION}")
endif()
set(release ${CMAKE_MATCH_1})
file(READ ${CMAKE_SOURCE_DIR}/debian/control control)
string(REGEX REPLACE ".*\nDescription: ([^\n]*)\n(.*)$" "\\1" summary "${control}")
string(REGEX REPLACE ".*\nDescription: [^\n]*\n(.*)$" "\\1" description "${control}")
# cpack indents each line itself and writes an empty line as " .".
string(REGEX REPLACE "(^|\n) \\." "\\1" description "${description}")
string(REGEX REPLACE "(^|\n) " "\\1" description "${description}")
string(STRIP "${description}" description)

set(CPACK_VERBATIM_VARIABLES ON)  # the description holds quotes
set(CPACK_PACKAGE_NAME quardel)
set(CPACK_PACKAGE_VENDOR "QUARDEL")
set(CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${summary}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${release})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};quardel;ALL;/"
                                 "${CMAKE_BINARY_DIR};quardel;debian;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
