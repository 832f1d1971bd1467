#pragma once
#include "LinkWaitHandle.h" // from the platform's folder (links/CMakeLists.txt picks it)

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HidDeviceInfo
{
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serialNumber;
    std::string product;
    std::string manufacturer;
};

using HidHandle = void*;

// The few hidapi calls CHidLink makes. The real backend wraps hidapi (hidraw);
// tests inject a scripted device.
class IHidBackend
{
public:
    virtual ~IHidBackend() = default;
    // Present HID devices in enumeration order.
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    // A handle, or nullptr with errno-style cause in *error (EACCES, EBUSY, ENOENT, ...).
    virtual HidHandle OpenPath(const char* path, int* error) = 0;
    // Writes one report (report id first). Returns bytes written, or -1.
    virtual int Write(HidHandle device, const uint8_t* report, size_t length) = 0;
    // Reads one report's data bytes. Returns the count, 0 on time-out, -1 on error
    // (the device went away).
    virtual int ReadTimeout(HidHandle device, uint8_t* data, size_t length, int milliseconds) = 0;
    // Polls ready while a report waits, so the worker can sleep on it with its wake-up; by
    // default none, and the link then waits in its reads.
    virtual LinkWaitHandle ReadyHandle(HidHandle /*device*/) { return NO_WAIT_HANDLE; }
    virtual void Close(HidHandle device) = 0;
};

// The process's hidapi backend.
IHidBackend& HidapiBackend();

// hidapi's wide strings (UTF-32 here, UTF-16 with surrogate pairs on Windows) as UTF-8; what
// is no character becomes U+FFFD. nullptr gives "".
std::string HidTextToUtf8(const wchar_t* text);

// Why the system will not open the device node at `path` (the platform's folder asks it):
// an errno-style cause, or 0 when it sees no reason. hidapi does not always leave one behind.
int HidOpenRefusal(const char* path);
// True where hidapi's open may succeed without read and write access to the device.
bool HidOpenCanLackAccess();
