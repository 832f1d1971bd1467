#pragma once
#include "cli/FlashFile.h"
#include "cli/FlashOptions.h"
#include "cli/FlashRunner.h"

#include <mutex>
#include <string>

// The production record: one JSON line per board when its flash ends, appended to a file that
// earlier runs and other stations may share. Each line is written whole with one write and
// flushed to disk before the next board starts, so a crash or a power cut loses at most the
// line being written and never corrupts earlier ones. Safe to call from many boards' threads;
// not copyable (it owns the descriptor and its lock).
class CRecordFile
{
public:
    ~CRecordFile();

    // Opens `path` for appending (creating it). False with `error` when it cannot.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return m_fd >= 0; }
    // False with `error` when the line could not be written and flushed whole.
    bool Append(const BoardLink& board, const FlashFile& file, const BoardResult& result, std::string& error);

private:
    std::mutex m_mutex;
    int m_fd = -1;
    std::string m_host;
};

// The record's outcome for a board's status: ok, verify-failed, no-answer, removed,
// link-failed, interrupted (or failed).
const char* RecordOutcome(const std::string& status);
