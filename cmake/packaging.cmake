# Installs x35skin like a Debian tool (both executables install themselves into bin/): a menu entry, the
# icon, the MIME type of skin files, AppStream metainfo, a man page for each program, bash completion for
# x35skin-cli, and the changelog and copyright. `cpack -G DEB` in a build folder then makes a Debian
# package of the same tree that lintian accepts without an error or a warning.
include(GNUInstallDirs)

set(X35_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
# The project has no domain of its own yet, so its contact and its AppStream ID (the metainfo's file
# name, invalid.x35skin.x35skin) use the reserved top-level domain "invalid": nobody's real address is
# claimed. Whoever builds a package for others sets their own contact.
set(X35_PACKAGE_CONTACT "x35skin developers <x35skin@x35skin.invalid>"
    CACHE STRING "Maintainer of the Debian package, as \"Name <mail>\"")

install(FILES ${CMAKE_SOURCE_DIR}/app/x35skin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/app/x35skin.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/app/x35skin-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME x35skin.xml)
install(FILES ${CMAKE_SOURCE_DIR}/app/invalid.x35skin.x35skin.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/cli/x35skin-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME x35skin-cli)

# Debian keeps a package's changelog and copyright under share/doc/<package>, the changelog compressed
# at the highest level and without a time stamp so that two builds give the same bytes.
file(STRINGS ${X35_PACKAGING_DIR}/changelog x35_changelog_top LIMIT_COUNT 1)
if(NOT x35_changelog_top MATCHES "^x35skin \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${x35_changelog_top}\"; its first entry must be "
                      "for version ${PROJECT_VERSION}, the version in CMakeLists.txt")
endif()
set(X35_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/x35skin)
set(x35_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${x35_changelog_gz}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                   COMMAND gzip -9nc ${X35_PACKAGING_DIR}/changelog > ${x35_changelog_gz}
                   DEPENDS ${X35_PACKAGING_DIR}/changelog VERBATIM)
add_custom_target(x35_changelog ALL DEPENDS ${x35_changelog_gz})
install(FILES ${x35_changelog_gz} ${X35_PACKAGING_DIR}/copyright DESTINATION ${X35_DOC_DIR})

# The man pages are made from the programs' own --help and --version by help2man, so they cannot fall
# behind the options. Without help2man the build goes on without them.
find_program(X35_HELP2MAN help2man)
if(X35_HELP2MAN)
  set(x35_man_names
      "x35skin=window for the pictures and skins of a Siemens C35i/S35 full flash"
      "x35skin-cli=pictures and skins of a Siemens C35i/S35 full flash, from the command line")
  set(x35_man_pages)
  foreach(entry IN LISTS x35_man_names)
    string(REGEX REPLACE "=.*" "" program "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" summary "${entry}")
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env X35_MAN_PROGRAM=$<TARGET_FILE:${program}> ${X35_HELP2MAN} --no-info
              --name=${summary} --include=${X35_PACKAGING_DIR}/${program}.h2m --output=${page}
              ${X35_PACKAGING_DIR}/man_help.sh
      COMMAND gzip -9nf ${page}
      DEPENDS ${program} ${X35_PACKAGING_DIR}/man_help.sh ${X35_PACKAGING_DIR}/${program}.h2m
      COMMENT "Man page of ${program}"
      VERBATIM)
    list(APPEND x35_man_pages ${page}.gz)
  endforeach()
  add_custom_target(x35_man_pages ALL DEPENDS ${x35_man_pages})
  install(FILES ${x35_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: building without the man pages (scripts/install-deps.sh installs it)")
endif()

set(CPACK_PACKAGE_NAME "x35skin")
set(CPACK_PACKAGE_VENDOR "x35skin")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pictures and skins inside a Siemens C35i/S35 full flash")
# Debian wants the long description in lines of at most 80 characters; CPack indents each line itself.
set(CPACK_PACKAGE_DESCRIPTION
    "x35skin shows, saves and replaces the monochrome pictures inside a full-flash
dump of a Siemens C35i or S35 phone, keeps its checksum right, and moves all
pictures at once between the dump and skin files.

The package holds the window (x35skin) and the command line (x35skin-cli).")
set(CPACK_PACKAGE_CONTACT "${X35_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
# The programs are built with debugging information for the tests; the package carries them stripped.
set(CPACK_STRIP_FILES ON)
# The libraries the programs link come from dpkg-shlibdeps when it is there; the window also needs Qt's
# platform plugins, which no library dependency names.
find_program(X35_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(X35_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6widgets6, libqt6gui6, libqt6core6, qt6-qpa-plugins")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils")
include(CPack)
