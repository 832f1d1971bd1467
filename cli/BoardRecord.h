#pragma once
#include "cli/BoardResult.h"
#include "cli/FileSystem.h"
#include "cli/FlashFile.h"
#include "cli/FlashOptions.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The production record: one JSON line per board when its run ends, appended to a regular file
// that earlier runs and other stations may share. Each line is written whole or not at all and
// flushed to disk before the call returns, so a crash, a power cut or a full disk costs at most
// the line being written and never an earlier one. Safe to call from many boards' threads; not
// copyable (it owns the file).
class CRecordFile
{
public:
    // The write that puts a line into the file: the count written, or -1 with errno set.
    using WriteCall = std::function<int64_t(CAppendFile& file, const void* data, size_t size)>;

    CRecordFile();
    ~CRecordFile();
    CRecordFile(const CRecordFile&) = delete;
    CRecordFile& operator=(const CRecordFile&) = delete;

    // Opens `path` for appending, creating it. Never waits on what the path names; anything but
    // a regular file (a FIFO, a device, a directory) is refused. False with `error` when it
    // cannot be used.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return m_file.IsOpen(); }
    const std::string& Path() const { return m_path; }

    // The board's record line. False with `error` when it could not be written and flushed
    // whole; the file is then as it was before.
    bool Append(const BoardLink& board, const FlashFile& file, const BoardResult& result, std::string& error,
                std::string* notice = nullptr);
    // One line (`line` without its line feed), on a line of its own even when the file ends in
    // a partial line. Where the path no longer names the file that was opened (removed,
    // replaced), the line goes to a new file at the path, and `notice` says so; no line goes
    // where nobody can read it.
    bool AppendLine(const std::string& line, std::string& error, std::string* notice = nullptr);

    // Tests: a write that fails or takes part of the line.
    void SetWriteCall(WriteCall write) { m_write = std::move(write); }

private:
    // True when the file of `size` bytes ends inside a line (its last byte is no line feed).
    bool EndsMidLine(int64_t size) const;
    // Opens the path again when it no longer names the open file; false with `error` when the
    // line has nowhere to go.
    bool FollowPath(std::string& error, std::string* notice);
    // Back to `before` bytes after a line went in part, when the file ends where that part
    // ended; true when the file holds no part of the line now.
    bool CutBack(int64_t before, int64_t partEnd);

    std::mutex m_mutex;
    CAppendFile m_file;
    std::string m_path;
    std::string m_host;
    WriteCall m_write;
};
