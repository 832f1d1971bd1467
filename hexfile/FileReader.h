#pragma once
#include <cstdint>
#include <string>

// What tells one file on disk from another: a file replaced by rename, or rewritten in place,
// no longer matches what was read.
struct FileIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0; // the file index on Windows
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what `path` names now; 0, or why not (an errno value).
int IdentityOfPath(const std::string& path, FileIdentity& identity);

// The system's side of reading the operator's file, one backend per system (posix/, win32/).
// Failures are errno values, so the reader reports them alike everywhere.
class CFileReader
{
public:
    CFileReader() = default;
    ~CFileReader() { Close(); }
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;

    // Opens `path` (UTF-8) for reading, closing a file opened before. Never blocks on a FIFO or
    // device named by mistake. 0, or why not: EISDIR for a folder, EINVAL for anything else
    // that is not a regular file (then nothing stays open).
    int Open(const std::string& path);
    bool IsOpen() const { return m_handle != NO_HANDLE; }
    void Close();
    // The open file's identity; 0, or why not.
    int Identity(FileIdentity& identity) const;
    // Reads at most `size` bytes from byte `offset` into `buffer`; `count` is how many came,
    // 0 at the end of the file. 0, or the errno value of a failed read.
    int ReadAt(uint64_t offset, char* buffer, uint32_t size, uint32_t& count);

private:
    static constexpr intptr_t NO_HANDLE = -1;
    intptr_t m_handle = NO_HANDLE; // the backend's descriptor or handle
};
