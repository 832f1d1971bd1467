#pragma once
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include <cstdint>
#include <string>

// `list`: present USB HID devices, then the serial ports. Returns the exit status.
int ListDevices(const FlashOptions& options, CFlashOutput& output);

// `info FILE`. Returns the exit status.
int ReportHexFile(const FlashOptions& options, CFlashOutput& output);
