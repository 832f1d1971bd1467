#pragma once
// The system's side of the files the command line names (the record file, a serial device's
// path), one backend per system (posix/, win32/). Failures are errno values, so the texts are
// the same everywhere.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class FileKind
{
    Missing, // nothing by that name, or it cannot be looked at
    Regular,
    Directory,
    Fifo,
    CharacterDevice,
    BlockDevice,
    Socket,
    Other,
};

// What `path` names, looked up without opening it (a FIFO's open would wait, a device's can act
// on it).
FileKind KindOfPath(const std::string& path);
// `path` with symbolic links and relative parts resolved, so that two names of one device
// compare equal; `path` itself when it cannot be resolved.
std::string CanonicalPath(const std::string& path);
// True when something by that name exists (a device node, a COM port).
bool PathExists(const std::string& path);
// This computer's name; empty when the system does not say.
std::string HostName();
// The owner, group and mode of the device at `path` and this user's standing in its group;
// false where the system keeps no such facts or cannot tell them.
bool DeviceAccessOf(const std::string& path, struct DeviceAccess& access);
// A name the operator may have meant by `given` when nothing has that name ("COM9" for "9",
// "/dev/ttyACM0" for "ttyACM0"); empty when there is none.
std::string SerialNameHint(const std::string& given);
// A serial device as this system names one, for the help: "/dev/ttyACM0", "COM3".
const char* ExampleSerialDevice();
// The folders where the system's udev reads rules.
std::vector<std::string> UdevRuleFolders();

// A regular file opened for appending lines, with the calls the record file needs: a lock that
// cooperating writers honour, the size, the last byte, a whole write at the end, a flush to
// disk and a cut back.
class CAppendFile
{
public:
    CAppendFile() = default;
    ~CAppendFile() { Close(); }
    CAppendFile(const CAppendFile&) = delete;
    CAppendFile& operator=(const CAppendFile&) = delete;

    // Opens `path` (UTF-8) for appending, creating it; never waits on what the path names. 0, or
    // why not; a path that names no regular file gives EINVAL with `kind` saying what it is.
    int Open(const std::string& path, FileKind& kind);
    bool IsOpen() const { return m_handle != NO_HANDLE; }
    void Close();
    // True when `path` still names the open file (it was not removed, nor replaced).
    bool StillAt(const std::string& path) const;
    // The file could be opened for reading as well (a write-only one takes lines too).
    bool Readable() const { return m_readable; }

    enum class Lock
    {
        Held,
        Busy,        // another writer holds it; try again
        Unsupported, // the file system has no locks
    };
    Lock TryLock();
    void Unlock();
    // 0, or the errno value of a failure.
    int Size(int64_t& size) const;
    // True with the byte at `offset` when it could be read.
    bool ByteAt(int64_t offset, char& byte) const;
    // Writes at the end of the file, whoever else appends; the count written, or -1 with errno
    // set.
    int64_t Write(const void* data, size_t size);
    // 0, or the errno value of a failure.
    int Sync();
    int Truncate(int64_t size);

private:
    static constexpr intptr_t NO_HANDLE = -1;
    intptr_t m_handle = NO_HANDLE; // the backend's descriptor or handle
    bool m_readable = false;
};
