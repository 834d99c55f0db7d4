# The Debian package of the desktop program: `scripts/package` configures a release build (tests off)
# and runs CPack's DEB generator on it.
#
# Layout: the program in /usr/bin, its desktop entry (the handler of tandemwing: links) in
# /usr/share/applications, the PNG bundle icons in the hicolor theme, and the copyright and changelog
# Debian asks of every package in /usr/share/doc/corvane-companion. The Depends line is the
# "# runtime" section of scripts/debian-packages.txt, so setup and the package name one list.

set(_pkg_dir ${CMAKE_SOURCE_DIR}/apps/companion/packaging)
set(_icons ${CMAKE_SOURCE_DIR}/apps/companion/icons)
set(_doc share/doc/corvane-companion)

install(TARGETS corvane-companion RUNTIME DESTINATION bin)
install(FILES ${_pkg_dir}/app.corvane.companion.desktop DESTINATION share/applications)
install(FILES ${_icons}/32x32.png DESTINATION share/icons/hicolor/32x32/apps
        RENAME app.corvane.companion.png)
install(FILES ${_icons}/128x128.png DESTINATION share/icons/hicolor/128x128/apps
        RENAME app.corvane.companion.png)
install(FILES ${_icons}/128x128@2x.png DESTINATION share/icons/hicolor/256x256/apps
        RENAME app.corvane.companion.png)

# The program's version is a SemVer pre-release (0.2.0-89, before 0.2.0); "~" keeps that order in
# Debian's comparison, where a "-" would start a Debian revision instead.
string(REPLACE "-" "~" _deb_version "${TDW_VERSION_TEXT}")

# Every Debian package carries its changelog, compressed.
set(CPACK_DEBIAN_PACKAGE_VERSION ${_deb_version})
configure_file(${_pkg_dir}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_target(package-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${_pkg_dir}/copyright DESTINATION ${_doc})

# Depends: the runtime section of the package list.
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/debian-packages.txt _pkg_lines)
set(_in_runtime OFF)
set(_depends)
foreach(line IN LISTS _pkg_lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^#")
    if(line MATCHES "^# runtime")
      set(_in_runtime ON)
    else()
      set(_in_runtime OFF)
    endif()
  elseif(_in_runtime AND NOT line STREQUAL "")
    list(APPEND _depends ${line})
  endif()
endforeach()
if(NOT _depends)
  message(FATAL_ERROR "scripts/debian-packages.txt has no runtime section")
endif()
list(JOIN _depends ", " _depends_line)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-companion)
set(CPACK_PACKAGE_VERSION ${_deb_version})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME corvane-companion_${_deb_version}_amd64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Corvane Companion, the desktop companion of the Corvane platform")
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A tray application for check-out, flight watching, check-in and diagnostics\nof shared airframes in X-Plane 12.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvane <packages@corvane.aero>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://corvane.aero)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_depends_line}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
