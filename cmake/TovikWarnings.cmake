# Warnings apply to our own targets only, never to third-party code.
function(tovik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TOVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
