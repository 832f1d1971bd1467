/*
 * Prepares the output streams and tells whether a stream is a terminal and how wide it is, with 80
 * columns as the fallback.
 */
#include "cli/Terminal.h"

#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

void PrepareOutputStreams()
{
    // A write to a closed pipe then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

bool IsTerminal(FILE* stream)
{
    return ::isatty(fileno(stream)) == 1;
}

size_t TerminalColumns(FILE* stream)
{
    winsize size{};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}
