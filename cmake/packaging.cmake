# Installs x35skin like a desktop program (both executables install themselves into bin/): a menu entry,
# the icon, and the MIME type of skin files, so that file managers know .skn files. `cpack -G DEB` in a
# build folder then makes a Debian package of the same tree.
include(GNUInstallDirs)

install(FILES ${CMAKE_SOURCE_DIR}/app/x35skin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/app/x35skin.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/app/x35skin-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME x35skin.xml)

set(CPACK_PACKAGE_NAME "x35skin")
set(CPACK_PACKAGE_VENDOR "x35skin")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pictures and skins inside a Siemens C35i/S35 full flash")
set(CPACK_PACKAGE_DESCRIPTION "x35skin shows, saves and replaces the monochrome pictures inside a full-flash \
dump of a Siemens C35i or S35 phone, keeps its checksum right, and moves all pictures at once between the dump \
and skin files. The package holds the window (x35skin) and the command line (x35skin-cli).")
set(CPACK_PACKAGE_CONTACT "x35skin maintainers <x35skin@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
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
