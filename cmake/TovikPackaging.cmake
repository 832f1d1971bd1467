# Debian package of the three programs, the icon, the desktop entry and the udev rule:
#   cmake --build build && (cd build && cpack -G DEB)
# Depends is worked out from the binaries by dpkg-shlibdeps (package dpkg-dev).

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tovik-loader")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tovik")
set(CPACK_PACKAGE_CONTACT "Tovik Firmware Loader maintainers <tovik-loader@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Puts application firmware into a Tovik bootloader over USB HID, serial or UDP")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The summary above becomes the first line of the Description field.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Reads an Intel HEX file and drives the microcontroller's resident bootloader: \
bootloader version, erase, program, verify by CRC and start of the application.

Contains tovik-loader (Qt window), tovik-flash (command line for scripts and production lines), \
tovik-bootsim (a simulated bootloader for trials without hardware) and a udev rule giving the \
logged-in user access to the default USB device 04d8:f7a8.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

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
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${tovik_postinst}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
