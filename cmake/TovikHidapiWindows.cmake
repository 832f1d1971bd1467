# hidapi's Windows backend, compiled from Debian's hidapi source package: MinGW has no hidapi.
# scripts/hidapi-windows unpacks the sources into the build folder (scripts/windows runs it).
# It loads hid.dll and cfgmgr32.dll itself at run time; nothing is linked for them.
set(TOVIK_HIDAPI_SOURCE_DIR "${CMAKE_BINARY_DIR}/hidapi-src" CACHE PATH "Unpacked hidapi source package")
if(NOT EXISTS "${TOVIK_HIDAPI_SOURCE_DIR}/windows/hid.c")
  message(FATAL_ERROR "No hidapi sources in ${TOVIK_HIDAPI_SOURCE_DIR}: run scripts/hidapi-windows "
                      "(or scripts/windows) first")
endif()
add_library(tovik_hidapi STATIC "${TOVIK_HIDAPI_SOURCE_DIR}/windows/hid.c")
# Third-party code: none of the project's warnings, and its headers are system headers to us.
set_target_properties(tovik_hidapi PROPERTIES C_STANDARD 11 COMPILE_OPTIONS -w)
target_include_directories(tovik_hidapi PRIVATE "${TOVIK_HIDAPI_SOURCE_DIR}/hidapi")
target_include_directories(tovik_hidapi SYSTEM INTERFACE "${TOVIK_HIDAPI_SOURCE_DIR}")
