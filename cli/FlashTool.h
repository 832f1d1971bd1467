#pragma once
#include "links/HidBackend.h"

// The whole of tovik-flash: parses the command line, runs the command, returns the exit status.
// `hid` is the USB backend (nullptr: hidapi); tests pass a scripted one.
int RunFlashTool(int argc, const char* const* argv, IHidBackend* hid = nullptr);
