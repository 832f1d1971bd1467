# A library exports its own folder's headers and no other: the build tree holds
# include/<folder>/<folder>, a link to the source folder, and the library exports
# include/<folder>. "protocol/Frame.h" then resolves only for what links tovik_protocol, and an
# include across layers that CMake does not link fails to build.
function(tovik_own_headers target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  file(REMOVE ${root}/${folder}) # made by an earlier configure, perhaps of another checkout
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
