# Warnings apply to our own targets only, never to third-party code. The window (app/ and its
# tests) keeps the basic set: Qt's own idioms would bury a stricter one in casts.
function(tovik_warnings target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "BASIC" "" "")
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(NOT arg_BASIC)
    target_compile_options(${target} PRIVATE -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
                                             -Wnon-virtual-dtor)
  endif()
  if(TOVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
