#include "cli/BoardRecord.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace
{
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
} // namespace

const char* RecordOutcome(const std::string& status)
{
    static const std::pair<const char*, const char*> kOutcomes[] = {
        {"ok", "ok"},
        {"verify-failed", "verify-failed"},
        {"no-response", "no-answer"},
        {"device-lost", "removed"},
        {"link", "link-failed"},
        {"interrupted", "interrupted"},
    };
    for (const auto& [known, outcome] : kOutcomes)
        if (status == known)
            return outcome;
    return "failed";
}

CRecordFile::~CRecordFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CRecordFile::Open(const std::string& path, std::string& error)
{
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (m_fd < 0)
    {
        error = std::strerror(errno);
        return false;
    }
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
        .Number("verify_start", file.report.verifyStart)
        .Number("verify_length", file.report.verifyLength)
        .Number("verify_crc", file.report.verifyCrc)
        .Text("bootloader_version", result.version)
        .Text("outcome", RecordOutcome(result.status))
        .Number("attempts", result.passes)
        .Real("elapsed_s", result.elapsedSeconds);
    std::string text = line.Str() + '\n';

    std::lock_guard<std::mutex> guard(m_mutex);
    // One write of the whole line: with O_APPEND no other writer's line can land inside it.
    const ssize_t written = ::write(m_fd, text.data(), text.size());
    if (written != static_cast<ssize_t>(text.size()))
    {
        error = written < 0 ? std::strerror(errno) : "short write";
        return false;
    }
    if (::fsync(m_fd) != 0)
    {
        error = std::strerror(errno);
        return false;
    }
    return true;
}
