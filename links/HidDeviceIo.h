#pragma once
// An opened HID device's reports, under the hidapi backend: the platform's folder does it the
// way that lets the worker sleep until a report is there where the system allows it (the
// hidraw node itself on Linux, which is all hidapi's hidraw backend does), and through hidapi
// where the device is hidapi's to keep (Windows).
#include "LinkWaitHandle.h" // from the platform's folder (links/CMakeLists.txt picks it)
#include "links/HidBackend.h"

#include <cstddef>
#include <cstdint>

// A handle, or nullptr with an errno-style cause in *error.
HidHandle HidDeviceOpen(const char* path, int* error);
// One report, report id first. Bytes written, or -1.
int HidDeviceWrite(HidHandle device, const uint8_t* report, size_t length);
// One report's data bytes within `milliseconds` (0: only what is there; < 0: no bound). The
// count, 0 when none came, -1 when the device went away.
int HidDeviceRead(HidHandle device, uint8_t* data, size_t length, int milliseconds);
// Polls ready while a report waits; NO_WAIT_HANDLE where the device offers nothing to wait on.
LinkWaitHandle HidDeviceReadyHandle(HidHandle device);
void HidDeviceClose(HidHandle device);
