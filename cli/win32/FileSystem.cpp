#include "cli/FileSystem.h"

#include "common/win32/FileErrno.h"
#include "common/win32/WideText.h"

#include <algorithm>
#include <cerrno>
#include <windows.h>

namespace
{
HANDLE AsHandle(intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

FileKind KindOfHandle(HANDLE handle)
{
    switch (GetFileType(handle))
    {
    case FILE_TYPE_DISK:
    {
        BY_HANDLE_FILE_INFORMATION info = {};
        if (!GetFileInformationByHandle(handle, &info))
            return FileKind::Other;
        return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory
                                                                       : FileKind::Regular;
    }
    case FILE_TYPE_CHAR:
        return FileKind::CharacterDevice;
    case FILE_TYPE_PIPE:
        return FileKind::Fifo;
    default:
        return FileKind::Other;
    }
}

// "COM9" or "\\.\COM9": a device in the system's name space, which has no file attributes.
bool IsDosDevice(const std::wstring& name)
{
    // Only a bare name is looked up: "\\.\COM9" is cut to "COM9", while "C:" is turned away by its
    // colon, although QueryDosDeviceW knows drive letters too.
    std::wstring device = name.rfind(L"\\\\.\\", 0) == 0 ? name.substr(4) : name;
    wchar_t target[MAX_PATH] = {};
    return !device.empty() && device.find_first_of(L"\\/:") == std::wstring::npos &&
           QueryDosDeviceW(device.c_str(), target, MAX_PATH) != 0;
}
} // namespace

FileKind KindOfPath(const std::string& path)
{
    const std::wstring wide = WideFromUtf8(path);
    // Empty stands for an empty path and for one that is not valid UTF-8.
    if (wide.empty())
        return FileKind::Missing;
    // Has to come before the attribute query, which would report such a device as missing.
    if (IsDosDevice(wide))
        return FileKind::CharacterDevice;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FileKind::Missing;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return FileKind::Directory;
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? FileKind::CharacterDevice : FileKind::Regular;
}

std::string CanonicalPath(const std::string& path)
{
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty())
        return path;
    // "COM9" becomes "\\.\COM9", as the serial link opens it.
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    // The first call returns the size with the terminating null, the second the length without it:
    // for "C:\a" that is 5, then 4. A second result of 5 or more would mean that the path no
    // longer fitted, for instance after a change of the current directory.
    if (length == 0)
        return path;
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length)
        return path;
    full.resize(written);
    return Utf8FromWide(full);
}

bool PathExists(const std::string& path)
{
    const std::wstring wide = WideFromUtf8(path);
    return !wide.empty() &&
           (IsDosDevice(wide) || GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES);
}

bool DeviceAccessOf(const std::string&, DeviceAccess&)
{
    return false; // a COM port has no owner and mode to tell of
}

std::string SerialNameHint(const std::string& given)
{
    // A port given by its number alone.
    if (!given.empty() && given.size() <= 3 &&
        std::all_of(given.begin(), given.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "COM" + given;
    return {};
}

std::vector<std::string> UdevRuleFolders()
{
    return {};
}

std::string HostName()
{
    // The DNS name, as gethostname gives it; the NetBIOS one is upper-case and cut at 15.
    DWORD length = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &length);
    std::wstring name(length, L'\0');
    // The sizing call sets the length with the terminating null; this one replaces it with the
    // length without, which the resize below uses to drop the null.
    if (length == 0 || !GetComputerNameExW(ComputerNameDnsHostname, name.data(), &length))
        return {};
    name.resize(length);
    return Utf8FromWide(name);
}

int CAppendFile::Open(const std::string& path, FileKind& kind)
{
    Close();
    kind = KindOfPath(path);
    if (kind != FileKind::Missing && kind != FileKind::Regular)
        return EINVAL;
    std::wstring wide;
    if (!WideFromUtf8(path, wide))
        return EILSEQ;
    if (wide.empty())
        return ENOENT;
    // Writes go to the end through the write's own offset (see Write); the write access is
    // for the cut back. Other writers and readers may hold it open, but none may delete or
    // rename it meanwhile: Windows would keep the deleted file until the station closes it and
    // then drop it, lines and all.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD writing = FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    HANDLE handle = CreateFileW(wide.c_str(), writing | FILE_READ_DATA, share, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    m_readable = handle != INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        handle =
            CreateFileW(wide.c_str(), writing, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ErrnoForFileError(GetLastError());
    kind = KindOfHandle(handle);
    if (kind != FileKind::Regular)
    {
        CloseHandle(handle);
        return EINVAL;
    }
    m_handle = reinterpret_cast<intptr_t>(handle);
    return 0;
}

bool CAppendFile::StillAt(const std::string& path) const
{
    std::wstring wide;
    if (m_handle == NO_HANDLE || !WideFromUtf8(path, wide))
        return false;
    BY_HANDLE_FILE_INFORMATION open = {};
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(m_handle), &open))
        return false;
    const HANDLE named = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool same = GetFileInformationByHandle(named, &info) &&
                      info.dwVolumeSerialNumber == open.dwVolumeSerialNumber &&
                      info.nFileIndexHigh == open.nFileIndexHigh && info.nFileIndexLow == open.nFileIndexLow;
    CloseHandle(named);
    return same;
}

void CAppendFile::Close()
{
    if (m_handle != NO_HANDLE)
        CloseHandle(AsHandle(m_handle));
    m_handle = NO_HANDLE;
}

CAppendFile::Lock CAppendFile::TryLock()
{
    // The whole of any length the file may grow to, as flock takes the whole file.
    OVERLAPPED from = {};
    if (LockFileEx(AsHandle(m_handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &from))
        return Lock::Held;
    const DWORD error = GetLastError();
    // Busy means that someone else holds a lock and a later try may succeed; any other error is
    // taken to mean that this file cannot be locked at all.
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Lock::Busy : Lock::Unsupported;
}

void CAppendFile::Unlock()
{
    // The range must be exactly the one TryLock took: from offset 0, with both length halves at
    // MAXDWORD.
    OVERLAPPED from = {};
    UnlockFileEx(AsHandle(m_handle), 0, MAXDWORD, MAXDWORD, &from);
}

int CAppendFile::Size(int64_t& size) const
{
    LARGE_INTEGER length = {};
    if (!GetFileSizeEx(AsHandle(m_handle), &length))
        return ErrnoForFileError(GetLastError());
    size = length.QuadPart;
    return 0;
}

bool CAppendFile::ByteAt(int64_t offset, char& value) const
{
    if (!m_readable)
        return false;
    OVERLAPPED at = {};
    // The offset is split into two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    // At or past the end of the file no byte is read and the result is false.
    at.Offset = DWORD(uint64_t(offset));
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    DWORD count = 0;
    return ReadFile(AsHandle(m_handle), &value, 1, &count, &at) && count == 1;
}

int64_t CAppendFile::Write(const void* data, size_t size)
{
    // One WriteFile of the whole line at the end of the file (both offset halves all ones):
    // no other writer's line can land inside it.
    OVERLAPPED atEnd = {};
    atEnd.Offset = MAXDWORD;
    atEnd.OffsetHigh = MAXDWORD;
    DWORD written = 0;
    if (!WriteFile(AsHandle(m_handle), data, DWORD(size), &written, &atEnd))
    {
        // Open, Size, Sync and Truncate return the errno value itself; here the result is a byte
        // count, so the error travels in errno.
        errno = ErrnoForFileError(GetLastError());
        return -1;
    }
    return written;
}

int CAppendFile::Sync()
{
    return FlushFileBuffers(AsHandle(m_handle)) ? 0 : ErrnoForFileError(GetLastError());
}

int CAppendFile::Truncate(int64_t size)
{
    // Sets the length by value, without moving the file pointer first as SetEndOfFile would need.
    // A size beyond the present end extends the file.
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(AsHandle(m_handle), FileEndOfFileInfo, &end, sizeof end)
               ? 0
               : ErrnoForFileError(GetLastError());
}

const char* ExampleSerialDevice()
{
    return "COM3";
}
