#include "cli/BoardRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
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
    const std::time_t now = std::time(nullptr);
    std::tm utc = {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The advisory lock (flock) that every tovik-flash process appending to the file holds from
// the look at its end to the flush of its line: with it no cooperating process can append
// between our write and a cut back after a short one, and so lose its line to our truncate.
// Writers that do not take it are guarded only by CRecordFile::CutBack's check.
class CAppendLock
{
public:
    explicit CAppendLock(int fd) : m_fd(fd)
    {
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        for (;;)
        {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            {
                m_held = true;
                return;
            }
            // A file system without locks (some network ones) still takes the line.
            if (errno != EWOULDBLOCK && errno != EINTR)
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
            ::flock(m_fd, LOCK_UN);
    }
    CAppendLock(const CAppendLock&) = delete;
    CAppendLock& operator=(const CAppendLock&) = delete;

    bool TimedOut() const { return m_timedOut; }

private:
    int m_fd;
    bool m_held = false;
    bool m_timedOut = false;
};
} // namespace

CRecordFile::CRecordFile()
    : m_write([](int fd, const void* data, size_t size) { return ::write(fd, data, size); })
{
}

CRecordFile::~CRecordFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CRecordFile::Open(const std::string& path, std::string& error)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path = path;
    error.clear();
    // What the path names is looked at before it is opened: opening a device can act on it (a
    // serial port's control lines), and a FIFO's open waits for a reader.
    struct stat info = {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    {
        error = NotRegularFile(info.st_mode);
        return false;
    }
    // O_NONBLOCK in case the name changed since: the open then returns at once, and fstat refuses.
    const int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | flags, 0644);
    m_readable = fd >= 0;
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.c_str(), O_WRONLY | flags, 0644); // a write-only file takes lines too
    if (fd < 0)
    {
        error = FileProblem(path, errno);
        return false;
    }
    if (::fstat(fd, &info) != 0)
        error = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        error = NotRegularFile(info.st_mode);
    if (!error.empty())
    {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        m_host = host;
    return true;
}

bool CRecordFile::Append(const BoardLink& board, const FlashFile& file, const BoardResult& result,
                         std::string& error)
{
    CJsonLine line("record");
    line.Text("time", UtcNow())
        .Text("host", m_host)
        .Text("board", board.Label())
        .Text("link", LinkName(board.kind))
        .Text("address", board.Address())
        .Text("firmware", file.path)
        .Text("sha256", file.sha256)
        .Number("size", static_cast<long long>(file.size))
        .Bool("verified", result.verify.verified);
    // The range and CRC of a check that was made and passed; nothing of one that was not.
    if (result.verify.verified)
        line.Number("verify_start", file.report.verifyStart)
            .Number("verify_length", file.report.verifyLength)
            .Number("verify_crc", file.report.verifyCrc);
    // A file flashed with --force may hold data the verify range does not cover.
    if (result.verify.verified && file.report.UnverifiedRecords() > 0)
        line.Number("unverified_records", file.report.UnverifiedRecords());
    line.Text("bootloader_version", result.version)
        .Text("outcome", OutcomeName(result.outcome))
        .Number("passes", result.passes)
        .Real("elapsed_s", result.elapsedSeconds);
    return AppendLine(line.Str(), error);
}

bool CRecordFile::EndsMidLine(off_t size) const
{
    char last = '\n';
    return size > 0 && m_readable && ::pread(m_fd, &last, 1, size - 1) == 1 && last != '\n';
}

bool CRecordFile::CutBack(off_t before, off_t partEnd) const
{
    struct stat info = {};
    if (::fstat(m_fd, &info) != 0)
        return false;
    if (info.st_size == before)
        return true;
    // Bytes past our part are another writer's (one that does not lock): they stay, and so
    // must our part.
    if (info.st_size != partEnd || ::ftruncate(m_fd, before) != 0)
        return false;
    ::fsync(m_fd);
    return true;
}

bool CRecordFile::AppendLine(const std::string& line, std::string& error)
{
    // The mutex keeps this process's boards apart; flock cannot, as they share one descriptor.
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fd < 0)
    {
        error = "the record file is not open";
        return false;
    }
    const CAppendLock lock(m_fd);
    if (lock.TimedOut())
    {
        error = "another process kept the file locked for " + std::to_string(kLockWait.count()) + " s";
        return false;
    }
    struct stat info = {};
    if (::fstat(m_fd, &info) != 0)
    {
        error = std::strerror(errno);
        return false;
    }
    const off_t before = info.st_size;
    // An earlier writer that died mid-line left a partial line: ours starts on a line of its own.
    std::string text = EndsMidLine(before) ? "\n" : "";
    text += line;
    text += '\n';

    // One write of the whole line: with O_APPEND no other writer's line can land inside it.
    const ssize_t written = m_write(m_fd, text.data(), text.size());
    const int cause = errno;
    if (written == static_cast<ssize_t>(text.size()) && ::fsync(m_fd) == 0)
        return true;
    const int syncCause = errno;
    if (written < 0)
        error = std::strerror(cause);
    else if (written < static_cast<ssize_t>(text.size()))
        error = "only " + std::to_string(written) + " of " + std::to_string(text.size()) +
                " bytes could be written (is the disk full?)";
    else
        error = std::string("the line could not be flushed to disk: ") + std::strerror(syncCause);
    if (written > 0)
        error += CutBack(before, before + written) ? "; the file was cut back to its last whole line"
                                                   : "; an incomplete line stays in the file";
    return false;
}
