#include "cli/BoardRecord.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace
{
// How long an append waits for another process's append to the same file.
constexpr std::chrono::seconds kLockWait{10};

const char* LinkName(LinkKind kind)
{
    switch (kind)
    {
    case LINK_SERIAL:
        return "serial";
    case LINK_UDP:
        return "udp";
    case LINK_USB_HID:
    default:
        return "usb";
    }
}

std::string UtcNow()
{
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

// The lock (flock on POSIX, LockFileEx on Windows) that every tovik-flash process appending to the file holds
// from the look at its end to the flush of its line: with it no cooperating process can append between our
// write and a cut back after a short one, and so lose its line to our truncate. Writers that do not take it
// are guarded only by CRecordFile::CutBack's check.
class CAppendLock
{
public:
    explicit CAppendLock(CAppendFile& file) : m_file(file)
    {
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        for (;;)
        {
            const CAppendFile::Lock lock = file.TryLock();
            if (lock == CAppendFile::Lock::Held)
            {
                m_held = true;
                return;
            }
            // A file system without locks (some network ones) still takes the line.
            if (lock == CAppendFile::Lock::Unsupported)
                return;
            if (std::chrono::steady_clock::now() >= deadline)
            {
                m_timedOut = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~CAppendLock()
    {
        if (m_held)
            m_file.Unlock();
    }
    CAppendLock(const CAppendLock&) = delete;
    CAppendLock& operator=(const CAppendLock&) = delete;

    bool TimedOut() const { return m_timedOut; }

private:
    CAppendFile& m_file;
    bool m_held = false;
    bool m_timedOut = false;
};
} // namespace

CRecordFile::CRecordFile()
    : m_write([](CAppendFile& file, const void* data, size_t size) { return file.Write(data, size); })
{
}

CRecordFile::~CRecordFile() = default;

bool CRecordFile::Open(const std::string& path, std::string& error)
{
    m_file.Close();
    m_path = path;
    error.clear();
    FileKind kind = FileKind::Missing;
    if (const int cause = m_file.Open(path, kind); cause != 0)
    {
        // What the path names is looked at before it is opened: opening a device can act on it
        // (a serial port's control lines), and a FIFO's open waits for a reader.
        error = kind != FileKind::Missing && kind != FileKind::Regular ? NotRegularFile(kind)
                                                                       : FileProblem(path, cause);
        return false;
    }
    m_host = HostName();
    return true;
}

bool CRecordFile::Append(const BoardLink& board, const FlashFile& file, const BoardResult& result,
                         std::string& error, std::string* notice)
{
    CJsonLine line("record");
    line.Text("time", UtcNow())
        .Text("host", m_host)
        .Text("board", board.Label())
        .Text("link", LinkName(board.kind))
        .Text("address", result.openedAt.empty() ? board.Address() : result.openedAt);
    if (!result.serialNumber.empty())
        line.Text("serial_number", result.serialNumber);
    line.Text("firmware", file.path)
        .Text("sha256", file.sha256)
        .Number("size", static_cast<long long>(file.size))
        .Bool("verified", result.verify.verified);
    if (result.fileOnDiskDiffers)
        line.Bool("file_on_disk_differs", true);
    // The range and CRC of a check that was made and passed; nothing of one that was not.
    if (result.verify.verified)
        line.Number("verify_start", file.report.verifyStart)
            .Number("verify_length", file.report.verifyLength)
            .Number("verify_crc", file.report.verifyCrc);
    // A file flashed with --force may hold data the verify range does not cover.
    if (result.verify.verified && file.report.UnverifiedRecords() > 0)
        line.Number("unverified_records", file.report.UnverifiedRecords());
    AddDifferingPages(line, result.verify);
    line.Text("bootloader_version", result.version)
        .Text("outcome", OutcomeName(result.outcome))
        .Number("passes", result.passes)
        .Real("elapsed_s", result.elapsedSeconds);
    return AppendLine(line.Str(), error, notice);
}

bool CRecordFile::FollowPath(std::string& error, std::string* notice)
{
    if (m_file.StillAt(m_path))
        return true;
    // Removed or replaced: a line written to the old file would be lost to every reader.
    FileKind kind = FileKind::Missing;
    m_file.Close();
    if (const int cause = m_file.Open(m_path, kind); cause != 0)
    {
        error = "the file was removed or replaced, and a new one cannot be opened: " +
                (kind != FileKind::Missing && kind != FileKind::Regular ? NotRegularFile(kind)
                                                                        : FileProblem(m_path, cause));
        return false;
    }
    if (notice != nullptr)
        *notice =
            "the record file '" + m_path + "' was removed or replaced; lines go to the file now at that path";
    return true;
}

bool CRecordFile::EndsMidLine(int64_t size) const
{
    char last = '\n';
    return size > 0 && m_file.ByteAt(size - 1, last) && last != '\n';
}

bool CRecordFile::CutBack(int64_t before, int64_t partEnd)
{
    int64_t size = 0;
    if (m_file.Size(size) != 0)
        return false;
    if (size == before)
        return true;
    // Bytes past our part are another writer's (one that does not lock): they stay, and so
    // must our part.
    if (size != partEnd || m_file.Truncate(before) != 0)
        return false;
    m_file.Sync();
    return true;
}

bool CRecordFile::AppendLine(const std::string& line, std::string& error, std::string* notice)
{
    // The mutex keeps this process's boards apart; the file lock cannot, as they share one
    // handle.
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_file.IsOpen())
    {
        error = "the record file is not open";
        return false;
    }
    if (!FollowPath(error, notice))
        return false;
    const CAppendLock lock(m_file);
    if (lock.TimedOut())
    {
        error = "another process kept the file locked for " + std::to_string(kLockWait.count()) + " s";
        return false;
    }
    int64_t before = 0;
    if (const int cause = m_file.Size(before); cause != 0)
    {
        error = std::strerror(cause);
        return false;
    }
    // An earlier writer that died mid-line left a partial line: ours starts on a line of its own.
    std::string text = EndsMidLine(before) ? "\n" : "";
    text += line;
    text += '\n';

    // One write of the whole line, at the end whoever else appends.
    errno = 0;
    const int64_t written = m_write(m_file, text.data(), text.size());
    const int cause = errno;
    const int syncCause = written == static_cast<int64_t>(text.size()) ? m_file.Sync() : 0;
    if (written == static_cast<int64_t>(text.size()) && syncCause == 0)
        return true;
    if (written < 0)
        error = std::strerror(cause);
    else if (written < static_cast<int64_t>(text.size()))
        error = "only " + std::to_string(written) + " of " + std::to_string(text.size()) +
                " bytes could be written (is the disk full?)";
    else
        error = std::string("the line could not be flushed to disk: ") + std::strerror(syncCause);
    if (written > 0)
        error += CutBack(before, before + written) ? "; the file was cut back to its last whole line"
                                                   : "; an incomplete line stays in the file";
    return false;
}
