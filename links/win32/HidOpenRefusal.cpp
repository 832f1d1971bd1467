#include "links/HidBackend.h"

#include "common/win32/WideText.h"

#include <cerrno>
#include <windows.h>

int HidOpenRefusal(const char* path)
{
    // hidapi's failed open closes a handle on its way out, which overwrites the system's cause:
    // open the node once more as hidapi does (shared, read and write) and keep this one's.
    const std::wstring wide = WideFromUtf8(path != nullptr ? path : "");
    if (wide.empty())
        return ENOENT;
    HANDLE device =
        CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device != INVALID_HANDLE_VALUE)
    {
        CloseHandle(device);
        return 0;
    }
    switch (GetLastError())
    {
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
        // Another program opened the board without sharing it.
        return EBUSY;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DEVICE_NOT_CONNECTED:
        return ENOENT;
    default:
        return 0;
    }
}

bool HidOpenCanLackAccess()
{
    // A refused open is retried with no access at all (meant for keyboards and mice, which the
    // system keeps to itself); that also succeeds on a board another program holds exclusively.
    return true;
}
