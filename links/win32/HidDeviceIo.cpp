#include "links/HidDeviceIo.h"

#include <cerrno>
#include <hidapi/hidapi.h>

// hidapi keeps the device's handle and its overlapped read to itself: the worker reads in
// slices here.
HidHandle HidDeviceOpen(const char* path, int* error)
{
    errno = 0;
    hid_device* device = hid_open_path(path);
    int cause = device == nullptr ? errno : 0;
    if (device != nullptr && HidOpenCanLackAccess())
    {
        // A handle that can neither read nor write would pass for a board that vanished at
        // its first read; the operator is better told why it cannot be used.
        cause = HidOpenRefusal(path);
        if (cause != 0)
        {
            hid_close(device);
            device = nullptr;
        }
    }
    else if (device == nullptr && cause == 0)
    {
        // hidapi may not leave the system's cause behind; ask the node itself.
        cause = HidOpenRefusal(path);
    }
    if (device == nullptr && error != nullptr)
        *error = cause != 0 ? cause : ENODEV;
    return device;
}

int HidDeviceWrite(HidHandle device, const uint8_t* report, size_t length)
{
    return hid_write(static_cast<hid_device*>(device), report, length);
}

int HidDeviceRead(HidHandle device, uint8_t* data, size_t length, int milliseconds)
{
    return hid_read_timeout(static_cast<hid_device*>(device), data, length, milliseconds);
}

LinkWaitHandle HidDeviceReadyHandle(HidHandle)
{
    return NO_WAIT_HANDLE;
}

void HidDeviceClose(HidHandle device)
{
    hid_close(static_cast<hid_device*>(device));
}
