#include "hexfile/FileReader.h"

#include <cerrno>
#include <windows.h>

#include "common/win32/FileErrno.h"
#include "common/win32/WideText.h"

namespace
{
HANDLE AsHandle(intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.modifiedNs =
        int64_t((uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) *
        100;
    return identity;
}
} // namespace

int IdentityOfPath(const std::string& path, FileIdentity& identity)
{
    CFileReader reader;
    if (const int error = reader.Open(path); error != 0)
        return error;
    return reader.Identity(identity);
}

int CFileReader::Identity(FileIdentity& identity) const
{
    if (m_handle == NO_HANDLE)
        return EBADF;
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(AsHandle(m_handle), &info))
        return ErrnoForFileError(GetLastError());
    identity = IdentityOf(info);
    return 0;
}

int CFileReader::Open(const std::string& path)
{
    Close();
    std::wstring wide;
    if (!WideFromUtf8(path, wide))
        return EILSEQ;
    if (wide.empty())
        return ENOENT;
    // Shared for writing and deletion, so an editor can still save the file while it is open.
    // Backup semantics let a folder open too, to be told apart from a file that is missing.
    const HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ErrnoForFileError(GetLastError());
    BY_HANDLE_FILE_INFORMATION info = {};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info))
    {
        CloseHandle(handle);
        return EINVAL;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        CloseHandle(handle);
        return EISDIR;
    }
    m_handle = reinterpret_cast<intptr_t>(handle);
    return 0;
}

void CFileReader::Close()
{
    if (m_handle != NO_HANDLE)
        CloseHandle(AsHandle(m_handle));
    m_handle = NO_HANDLE;
}

int CFileReader::ReadAt(uint64_t offset, char* buffer, uint32_t size, uint32_t& count)
{
    count = 0;
    if (m_handle == NO_HANDLE)
        return EBADF;
    // The offset travels with the read, as pread's does; the handle is not overlapped, so the
    // call returns when the bytes are there.
    OVERLAPPED at = {};
    at.Offset = DWORD(offset & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(AsHandle(m_handle), buffer, size, &got, &at))
    {
        const DWORD error = GetLastError();
        return error == ERROR_HANDLE_EOF ? 0 : ErrnoForFileError(error);
    }
    count = uint32_t(got);
    return 0;
}
