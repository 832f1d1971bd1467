#include "hexfile/FileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
FileIdentity IdentityOf(const struct stat& info)
{
    FileIdentity identity;
    identity.device = uint64_t(info.st_dev);
    identity.inode = uint64_t(info.st_ino);
    identity.size = uint64_t(info.st_size);
    identity.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}
} // namespace

int IdentityOfPath(const std::string& path, FileIdentity& identity)
{
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    identity = IdentityOf(info);
    return 0;
}

int CFileReader::Identity(FileIdentity& identity) const
{
    struct stat info = {};
    if (m_handle == NO_HANDLE)
        return EBADF;
    if (::fstat(int(m_handle), &info) != 0)
        return errno;
    identity = IdentityOf(info);
    return 0;
}

int CFileReader::Open(const std::string& path)
{
    Close();
    // O_NONBLOCK so that a FIFO or device named by mistake cannot hang the open; it is
    // rejected right after, and a regular file ignores the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
    {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (!S_ISREG(info.st_mode))
    {
        ::close(fd);
        return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    }
    m_handle = fd;
    return 0;
}

void CFileReader::Close()
{
    if (m_handle != NO_HANDLE)
        ::close(int(m_handle));
    m_handle = NO_HANDLE;
}

int CFileReader::ReadAt(uint64_t offset, char* buffer, uint32_t size, uint32_t& count)
{
    count = 0;
    if (m_handle == NO_HANDLE)
        return EBADF;
    ssize_t n;
    do
    {
        n = ::pread(int(m_handle), buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno != 0 ? errno : EIO;
    count = static_cast<uint32_t>(n);
    return 0;
}
