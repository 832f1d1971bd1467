#pragma once
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "links/SerialLink.h"
#include <cstdint>
#include <string>
#include <vector>

class IHidBackend;

// `list`: the USB HID devices `hid` finds (nullptr: hidapi), then `serialPorts`. Returns the
// exit status.
int ListDevices(const FlashOptions& options, IHidBackend* hid,
                const std::vector<SerialPortEntry>& serialPorts, CFlashOutput& output);
// The serial ports this system offers, in the order of the serial link's port table.
std::vector<SerialPortEntry> SerialPorts();

// `info FILE`. Returns the exit status.
int ReportHexFile(const FlashOptions& options, CFlashOutput& output);
