#include "cli/FileSystem.h"

#include "cli/DeviceAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{
FileKind KindOfMode(mode_t mode)
{
    return S_ISREG(mode)    ? FileKind::Regular
           : S_ISDIR(mode)  ? FileKind::Directory
           : S_ISFIFO(mode) ? FileKind::Fifo
           : S_ISCHR(mode)  ? FileKind::CharacterDevice
           : S_ISBLK(mode)  ? FileKind::BlockDevice
           : S_ISSOCK(mode) ? FileKind::Socket
                            : FileKind::Other;
}
} // namespace

FileKind KindOfPath(const std::string& path)
{
    // Every stat failure reads as Missing, not only an absent name; Open then goes on and returns
    // the errno of ::open.
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 ? KindOfMode(info.st_mode) : FileKind::Missing;
}

std::string CanonicalPath(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    // A path that does not resolve comes back unchanged; free accepts the null.
    const std::string canonical = real != nullptr ? real : path;
    std::free(real);
    return canonical;
}

bool PathExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

bool DeviceAccessOf(const std::string& path, DeviceAccess& access)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
        return false;
    access.path = path;
    const passwd* owner = ::getpwuid(status.st_uid);
    const group* owners = ::getgrgid(status.st_gid);
    access.owner = owner != nullptr ? owner->pw_name : std::to_string(status.st_uid);
    access.group = owners != nullptr ? owners->gr_name : std::to_string(status.st_gid);
    access.mode = static_cast<unsigned>(status.st_mode & 07777);
    access.groupMayUse = (status.st_mode & S_IRGRP) != 0 && (status.st_mode & S_IWGRP) != 0;
    std::vector<gid_t> held(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    held.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(held.size()), held.data()), 0)));
    access.groupInSession =
        ::getegid() == status.st_gid || std::find(held.begin(), held.end(), status.st_gid) != held.end();
    // The user database, as the next login will see it.
    const passwd* me = ::getpwuid(::getuid());
    access.groupMember = me != nullptr && me->pw_gid == status.st_gid;
    if (me != nullptr && owners != nullptr)
        for (char* const* member = owners->gr_mem; member != nullptr && *member != nullptr; ++member)
            access.groupMember = access.groupMember || std::strcmp(*member, me->pw_name) == 0;
    return true;
}

std::string SerialNameHint(const std::string& given)
{
    // A device named without its folder.
    if (given.find('/') == std::string::npos && PathExists("/dev/" + given))
        return "/dev/" + given;
    return {};
}

std::vector<std::string> UdevRuleFolders()
{
    return {"/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d", "/usr/local/lib/udev/rules.d"};
}

std::string HostName()
{
    // The last byte is kept from gethostname, so even a cut-short name stays terminated.
    char host[256] = {};
    return ::gethostname(host, sizeof host - 1) == 0 ? host : "";
}

int CAppendFile::Open(const std::string& path, FileKind& kind)
{
    Close();
    kind = KindOfPath(path);
    if (kind != FileKind::Missing && kind != FileKind::Regular)
        return EINVAL;
    // O_NONBLOCK in case the name changed since: the open then returns at once, and fstat refuses.
    const int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | flags, 0644);
    // Set by the first open alone: after the write-only retry it stays false, and ByteAt then
    // refuses to read.
    m_readable = fd >= 0;
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.c_str(), O_WRONLY | flags, 0644); // a write-only file takes lines too
    if (fd < 0)
        return errno;
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
    {
        // Saved first, since close may overwrite errno.
        const int cause = errno;
        ::close(fd);
        return cause;
    }
    kind = KindOfMode(info.st_mode);
    if (kind != FileKind::Regular)
    {
        ::close(fd);
        return EINVAL;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Stored only after every check, so a failed Open leaves NO_HANDLE from the Close above.
    m_handle = fd;
    return 0;
}

bool CAppendFile::StillAt(const std::string& path) const
{
    struct stat open = {};
    struct stat named = {};
    return m_handle != NO_HANDLE && ::fstat(static_cast<int>(m_handle), &open) == 0 && open.st_nlink > 0 &&
           ::stat(path.c_str(), &named) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

void CAppendFile::Close()
{
    if (m_handle != NO_HANDLE)
        ::close(static_cast<int>(m_handle));
    m_handle = NO_HANDLE;
}

CAppendFile::Lock CAppendFile::TryLock()
{
    if (::flock(static_cast<int>(m_handle), LOCK_EX | LOCK_NB) == 0)
        return Lock::Held;
    // Busy may pass on a later try; other errors mean flock does not work on this file.
    return errno == EWOULDBLOCK || errno == EINTR ? Lock::Busy : Lock::Unsupported;
}

void CAppendFile::Unlock()
{
    ::flock(static_cast<int>(m_handle), LOCK_UN);
}

int CAppendFile::Size(int64_t& size) const
{
    struct stat info = {};
    if (::fstat(static_cast<int>(m_handle), &info) != 0)
        return errno;
    size = info.st_size;
    return 0;
}

bool CAppendFile::ByteAt(int64_t offset, char& byte) const
{
    return m_readable && ::pread(static_cast<int>(m_handle), &byte, 1, offset) == 1;
}

int64_t CAppendFile::Write(const void* data, size_t size)
{
    // One write of the whole line: with O_APPEND no other writer's line can land inside it.
    return ::write(static_cast<int>(m_handle), data, size);
}

int CAppendFile::Sync()
{
    return ::fsync(static_cast<int>(m_handle)) == 0 ? 0 : errno;
}

int CAppendFile::Truncate(int64_t size)
{
    return ::ftruncate(static_cast<int>(m_handle), size) == 0 ? 0 : errno;
}

const char* ExampleSerialDevice()
{
    return "/dev/ttyACM0";
}
