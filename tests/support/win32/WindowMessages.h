#pragma once
// What the native window's tests send it and read back, as the system and a file manager do.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <dbt.h>
#include <shlobj.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline HINSTANCE Self()
{
    return GetModuleHandleW(nullptr);
}

// The common controls the templates use: the progress bar and the IP address control.
inline void InitWindowControls()
{
    INITCOMMONCONTROLSEX controls = {sizeof controls,
                                     ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES};
    InitCommonControlsEx(&controls);
}

inline std::wstring TextOf(HWND window)
{
    std::wstring text(size_t(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(window, text.data(), int(text.size()))));
    return text;
}

// A device-interface notification as the system sends it, with the device's path.
inline std::vector<uint8_t> InterfaceNotification(const std::wstring& path)
{
    std::vector<uint8_t> bytes(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + path.size() * sizeof(wchar_t));
    auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    header->dbcc_size = DWORD(bytes.size());
    header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(header->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    return bytes;
}

// Files dropped from a file manager: a DROPFILES block with wide, double-ended names.
inline HGLOBAL DroppedFiles(const std::vector<std::wstring>& paths)
{
    std::wstring names;
    for (const std::wstring& p : paths)
    {
        names += p + L'\0';
    }
    names += L'\0';
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(drop + 1, names.data(), names.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    return memory;
}
