# The Debian package: `cpack -G DEB` in the build folder (after building)
# makes vantlow_<version>_<arch>.deb, installing under /usr what
# `cmake --install` installs: vantlow and vantlow-menu, the platform library
# and the plug-in under /usr/lib/vantlow, the system-wide launchers (Nemo,
# Dolphin), vantlow-install-launchers, the manual pages, and the package's
# copyright and changelog. Its shared-library dependencies are worked out by
# dpkg-shlibdeps (from dpkg-dev); what it runs besides is declared by hand.
#
# vantlow_install_gzipped(<file> <destination> [COMPONENT <name>]): installs
# <file>.gz, compressed at build time as Debian wants manual pages and
# changelogs (gzip -9, no name or time inside, so the same text always gives
# the same bytes); man reads them so as well.
function(vantlow_install_gzipped file destination)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "COMPONENT" "")
  get_filename_component(_name ${file} NAME)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/gzipped/${_name}.gz)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gzipped
    COMMAND gzip -9nc ${file} > ${_out}
    DEPENDS ${file}
    COMMENT "Compressing ${_name}")
  string(MAKE_C_IDENTIFIER "vantlow_gzip_${_name}" _target)
  add_custom_target(${_target} ALL DEPENDS ${_out})
  if(ARG_COMPONENT)
    install(FILES ${_out} DESTINATION ${destination} COMPONENT ${ARG_COMPONENT})
  else()
    install(FILES ${_out} DESTINATION ${destination})
  endif()
endfunction()

# CPACK_SET_DESTDIR: the install runs with the prefix /usr and DESTDIR set
# to the staging folder, so the launchers written at install time name
# /usr/bin/vantlow, not the staging folder.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantlow)
vantlow_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/changelog
                        ${CMAKE_INSTALL_DATADIR}/doc/vantlow)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantlow)
set(CPACK_PACKAGE_VENDOR "The Vantlow developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Vantlow developers <developers@vantlow.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "how much is in a selection of files and folders")
# The extended description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Vantlow adds 'Vantlow Sizes' to the context menus of Nautilus, Nemo,
Dolphin and Thunar: how many files and folders the selection holds
(invisible ones counted too), and how much room it takes in total, in data
forks and in AppleDouble resource forks, each as a short figure and as an
exact byte count. Choosing a line copies it to the clipboard.

The vantlow command shows the same menu in a terminal, as text or JSON.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The platform library is the package's own (relative to the staging root,
# where dpkg-shlibdeps runs).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${VANTLOW_INSTALL_PRIVATE_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vantlow.org")
# The clipboard tools `vantlow --choose` hands a line to, and the file
# managers whose launchers are installed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xclip | xsel | wl-clipboard")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "thunar | nautilus | nemo | dolphin")
# Only the files this package owns: the folders under /usr are the system's.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
