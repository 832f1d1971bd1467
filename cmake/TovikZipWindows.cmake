# The Windows zip, tovik-flash-VERSION-win64.zip: the programs this build makes (statically
# linked, so nothing else is needed beside them), a README for Windows users
# (res/README-windows.txt), the licence, the sample firmware the README's example flashes and the
# web page, in one folder.
#   cmake --build build-windows && (cd build-windows && cpack)      (scripts/windows does this)
# Included last by cmake/TovikWindows.cmake, so that it sees every program made before it.
set(tovik_zip_programs "")
foreach(program tovik-loader tovik-flash tovik-bootsim)
  if(TARGET ${program})
    list(APPEND tovik_zip_programs ${program})
  endif()
endforeach()
# A component of its own: the other install rules lay out a Unix tree (bin/, share/).
install(TARGETS ${tovik_zip_programs} RUNTIME DESTINATION . COMPONENT windows-zip)
# The README of the zip is for Windows users, with the line ends Notepad of any age shows.
file(READ ${PROJECT_SOURCE_DIR}/res/README-windows.txt tovik_windows_readme)
string(REPLACE "\n" "\r\n" tovik_windows_readme "${tovik_windows_readme}")
file(WRITE ${CMAKE_BINARY_DIR}/README.txt "${tovik_windows_readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/res/README-windows.txt)
install(FILES ${CMAKE_BINARY_DIR}/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/examples/sample-firmware.hex DESTINATION . COMPONENT windows-zip)
# The web page in its own folder (scripts/windows builds it first).
install(DIRECTORY ${TOVIK_WEB_SITE}/ DESTINATION web OPTIONAL COMPONENT windows-zip
        FILES_MATCHING PATTERN "*.html" PATTERN "*.css" PATTERN "*.js" PATTERN "*.wasm")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tovik-flash)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tovik")
set(CPACK_PACKAGE_FILE_NAME "tovik-flash-${PROJECT_VERSION}-win64")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};windows-zip;/")
set(CPACK_STRIP_FILES ON)
include(CPack)
