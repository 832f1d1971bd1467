# Debian packages, built from the same tree as CPack components:
#   tovik-loader   the window, the command line, icon, desktop entry, file type, udev rule
#   tovik-bootsim  the simulated bootloader, for developers and test benches
#   cmake --build build && (cd build && cpack -G DEB)
# Depends is worked out from the binaries by dpkg-shlibdeps (package dpkg-dev). Each package
# carries the copyright file (from LICENSE), the changelog and its programs' manual pages.

include(${CMAKE_CURRENT_LIST_DIR}/TovikManPages.cmake)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tovik-loader")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tovik")
set(CPACK_PACKAGE_CONTACT "Tovik Firmware Loader maintainers <tovik-loader@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL loader bootsim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SOURCE "tovik")
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# First line: the synopsis; then the extended description, each line within 80 columns.
# An empty project-wide summary, or CPack would put it before each package's own synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_LOADER_PACKAGE_NAME "tovik-loader")
set(CPACK_DEBIAN_LOADER_DESCRIPTION
    "puts application firmware into a Tovik bootloader
Reads an Intel HEX file and drives the microcontroller's resident bootloader
over USB HID, a serial port or UDP: bootloader version, erase, program,
verify by CRC and start of the application.

Contains tovik-loader (the desktop window, which also opens .hex files from a
file manager), tovik-flash (the command line, for scripts and production
lines) and a udev rule giving the logged-in user access to the default USB
device 04d8:f7a8.")
set(CPACK_DEBIAN_LOADER_PACKAGE_SUGGESTS "tovik-bootsim")

set(CPACK_DEBIAN_BOOTSIM_PACKAGE_NAME "tovik-bootsim")
set(CPACK_DEBIAN_BOOTSIM_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_BOOTSIM_DESCRIPTION
    "simulated Tovik bootloader for trials without hardware
Answers the bootloader's five commands on a simulated flash window, over UDP
or a pseudo-terminal, with optional delays, lost, corrupted or duplicated
answers and worn flash cells. For developers and test benches: tovik-loader
and tovik-flash flash into it as into a device.")
# Earlier builds of tovik-loader 1.0.0 carried the simulator themselves.
set(CPACK_DEBIAN_BOOTSIM_PACKAGE_REPLACES "tovik-loader (<< 1.0.1~)")

# The copyright file in the machine-readable format, with the licence text of LICENSE.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" tovik_license)
string(REGEX MATCH "Copyright \\(c\\) ([0-9]+) ([^\n]+)" tovik_notice "${tovik_license}")
set(tovik_copyright_years "${CMAKE_MATCH_1}")
set(tovik_copyright_holder "${CMAKE_MATCH_2}")
string(FIND "${tovik_license}" "Permission is hereby granted" tovik_grant)
string(SUBSTRING "${tovik_license}" ${tovik_grant} -1 tovik_license_text)
string(STRIP "${tovik_license_text}" tovik_license_text)
string(REPLACE "\n\n" "\n.\n" tovik_license_text "${tovik_license_text}")
string(REPLACE "\n" "\n " tovik_license_text "${tovik_license_text}")
set(tovik_copyright "${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright")
file(WRITE "${tovik_copyright}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tovik Firmware Loader
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${tovik_copyright_years} ${tovik_copyright_holder}
License: Expat

License: Expat
 ${tovik_license_text}
")

# The changelog, compressed without a time stamp so the package is the same on every build.
set(tovik_changelog "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(
  OUTPUT "${tovik_changelog}"
  COMMAND ${GZIP_EXECUTABLE} -9n -c "${PROJECT_SOURCE_DIR}/res/debian/changelog" > "${tovik_changelog}"
  DEPENDS "${PROJECT_SOURCE_DIR}/res/debian/changelog")
add_custom_target(tovik-changelog ALL DEPENDS "${tovik_changelog}")

foreach(component loader bootsim)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES "${tovik_copyright}" "${tovik_changelog}" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
endforeach()

# A freshly installed udev rule only applies once udev has reloaded its rules.
set(tovik_postinst "${CMAKE_CURRENT_BINARY_DIR}/packaging/postinst")
file(WRITE "${tovik_postinst}" "#!/bin/sh
set -e
if [ \"$1\" = configure ] && command -v udevadm >/dev/null 2>&1; then
  udevadm control --reload-rules || true
  udevadm trigger --subsystem-match=hidraw --subsystem-match=usb || true
fi
")
file(CHMOD "${tovik_postinst}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_LOADER_PACKAGE_CONTROL_EXTRA "${tovik_postinst}")

include(CPack)
