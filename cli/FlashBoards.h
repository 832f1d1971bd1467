#pragma once
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "links/HidBackend.h"

// A device command on every board of the run: one board as always, many boards at once (each
// with its own engine, link and worker), or station mode. Checks the file once, keeps the
// record, prints the summary. Returns the exit status. `hid` is the USB backend (nullptr:
// hidapi).
int RunBoards(const FlashOptions& options, CFlashOutput& output, IHidBackend* hid = nullptr);
