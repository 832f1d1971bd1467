#pragma once
// Marks a printf-style function so the compiler checks its calls. GCC's "gnu_printf": the C++
// runtime formats as GNU does on MinGW too, where plain "printf" means Microsoft's rules and
// %zu would fail the build. clang knows the same rules only as "printf".
#if defined(__clang__)
#define TOVIK_PRINTF_FORMAT(formatIndex, firstArgument)                                                      \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define TOVIK_PRINTF_FORMAT(formatIndex, firstArgument)                                                      \
    __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#endif
