#include "cli/Terminal.h"

#include <io.h>
#include <windows.h>

namespace
{
HANDLE ConsoleOf(FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}
} // namespace

// Windows has no SIGPIPE: a write to a closed pipe fails, which the output already reports.
void PrepareOutputStreams() {}

bool IsTerminal(FILE* stream)
{
    // _isatty is true for NUL as well; only a console has a mode.
    DWORD mode = 0;
    return _isatty(_fileno(stream)) != 0 && GetConsoleMode(ConsoleOf(stream), &mode) != 0;
}

size_t TerminalColumns(FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (GetConsoleScreenBufferInfo(ConsoleOf(stream), &info))
    {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0)
            return size_t(columns);
    }
    return 80;
}
