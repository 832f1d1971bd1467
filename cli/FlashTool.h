#pragma once

// The whole of tovik-flash: parses the command line, runs the command, returns the exit status.
int RunFlashTool(int argc, const char* const* argv);
