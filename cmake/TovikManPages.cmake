# Manual pages made at build time from each program's --help and --version with help2man, so
# they say what the programs say. Installed compressed, as Debian wants them.
find_program(HELP2MAN_EXECUTABLE help2man)
find_program(GZIP_EXECUTABLE gzip)
if(TOVIK_SANITIZE OR TOVIK_BUILD_FUZZ)
  return() # sanitizer builds are for tests, not for installing
endif()
if(NOT HELP2MAN_EXECUTABLE OR NOT GZIP_EXECUTABLE)
  message(WARNING "help2man or gzip not found: no manual pages (scripts/install-deps installs them)")
  return()
endif()

# tovik_man_page(TARGET COMPONENT SUMMARY [help2man options...]); res/man/TARGET.h2m adds the
# sections no --help has (examples, exit status, files, see also).
function(tovik_man_page target component summary)
  set(page "${CMAKE_BINARY_DIR}/man/${target}.1")
  set(sections "${PROJECT_SOURCE_DIR}/res/man/${target}.h2m")
  add_custom_command(
    OUTPUT "${page}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
    # The window answers --help and --version without a display, as a build machine has none.
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${HELP2MAN_EXECUTABLE} --no-info "--name=${summary}" "--include=${sections}" ${ARGN} "--output=${page}" $<TARGET_FILE:${target}>
    COMMAND ${GZIP_EXECUTABLE} -9nf "${page}"
    DEPENDS ${target} ${sections}
    COMMENT "Manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}-man ALL DEPENDS "${page}.gz")
  install(FILES "${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

if(TARGET tovik-loader)
  tovik_man_page(tovik-loader loader "put application firmware into a Tovik bootloader (window)")
endif()
tovik_man_page(tovik-flash loader "put application firmware into a Tovik bootloader (command line)")
tovik_man_page(tovik-bootsim bootsim "simulated Tovik bootloader for tests without hardware")
