# The Windows build, cross-compiled with cmake/toolchain-mingw64.cmake (preset "windows") and
# tested under Wine. Ported: common/, hexfile/, links/ (UDP, serial, USB through hidapi's Windows
# backend), protocol/, the window's dialog logic (dialog/), the simulator's request handling and
# the unit tests of those, tovik-bootsim.exe, tovik-flash.exe, tovik-loader.exe (the window as a
# native dialog, winapp/) and the zip (cmake/TovikZipWindows.cmake). Not built: the Qt window (no
# Qt 6 for MinGW-w64 on Debian); winapp/ stands in for it.
if(TOVIK_BUILD_GUI)
  message(STATUS "The Qt window is not built for Windows (no Qt 6 for MinGW-w64 on Debian)")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/TovikHidapiWindows.cmake)
add_subdirectory(common)
add_subdirectory(hexfile)
add_subdirectory(links)
add_subdirectory(protocol)
add_subdirectory(dialog)
# The arguments of both programs: CLI11 is header-only, so the host's headers serve (in a folder
# of their own, not the host's whole include tree).
set(tovik_cli11_include ${CMAKE_BINARY_DIR}/cli11-include)
file(MAKE_DIRECTORY ${tovik_cli11_include})
file(CREATE_LINK /usr/include/CLI ${tovik_cli11_include}/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${tovik_cli11_include})
# The JSON lines, and the tests' reading of them: nlohmann-json, header-only too.
set(tovik_json_include ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${tovik_json_include})
file(CREATE_LINK /usr/include/nlohmann ${tovik_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${tovik_json_include})
# The simulator: tovik-bootsim.exe serves UDP (Winsock); --pty is Linux-only.
add_subdirectory(sim)
target_link_libraries(tovik-bootsim PRIVATE ws2_32 winmm)
# The command line (SHA-256 from BCrypt)
add_subdirectory(cli)
target_link_libraries(tovik_cli PRIVATE ws2_32)
# The window: dialogs from a resource script (windres through CMake's RC language).
enable_language(RC)
add_subdirectory(winapp)
# The bound of the UDP link under Wine, for scripts/bench-windows; not in the zip.
add_executable(winsock_bound ${PROJECT_SOURCE_DIR}/bench/win32/winsock_bound.cpp)
target_link_libraries(winsock_bound PRIVATE tovik_protocol ws2_32)
tovik_warnings(winsock_bound)

if(TOVIK_BUILD_TESTS)
  # Debian's GoogleTest sources (package googletest), built for Windows into this build folder.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Every unit test runs under Wine too, but for these, each for its reason. The end-to-end tests
  # drive the Linux programs as processes; the Windows programs have their own (tests/wine).
  set(TOVIK_WINDOWS_TESTS ON)
  set(TOVIK_LINUX_ONLY_TESTS
      device_watcher_test # udev's device events
      serial_link_test    # a pseudo-terminal plays the serial peer
      engine_wait_test    # its links wait on POSIX pipes and sockets
      udp_link_test)      # its peer is a POSIX socket
  add_subdirectory(harness)
  enable_testing()
  add_subdirectory(tests)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/TovikZipWindows.cmake)
