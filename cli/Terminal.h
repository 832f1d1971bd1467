#pragma once
// The standard streams and the terminal behind them, one backend per system (posix/, win32/).
#include <cstddef>
#include <cstdio>

// Before the first line of a run: a closed pipe on standard output ends in a write error,
// not a silent death (POSIX).
void PrepareOutputStreams();
// True when `stream` is a terminal (a console on Windows) that a person watches.
bool IsTerminal(FILE* stream);
// The terminal's width in columns; 80 when the stream is not one that says.
size_t TerminalColumns(FILE* stream);
