#include "cli/FlashFile.h"

#include "cli/Sha256.h"
#include "hexfile/FileReader.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

std::string NotRegularFile(FileKind kind)
{
    const char* text = kind == FileKind::Directory         ? "a directory"
                       : kind == FileKind::Fifo            ? "a FIFO"
                       : kind == FileKind::CharacterDevice ? "a character device"
                       : kind == FileKind::BlockDevice     ? "a block device"
                       : kind == FileKind::Socket          ? "a socket"
                                                           : "not a file";
    return std::string("not a regular file (") + text + ")";
}

namespace
{
class CDigestSink final : public IFileBytesSink
{
public:
    void OnFileBytes(const char* data, uint32_t count) override { m_hash.Update(data, count); }
    CSha256& Hash() { return m_hash; }

private:
    CSha256 m_hash;
};
} // namespace

CFileOnDisk::CFileOnDisk(std::string path, const FileIdentity& identity, std::string sha256)
    : m_path(std::move(path)), m_seen(identity), m_sha256(std::move(sha256))
{
}

bool CFileOnDisk::Differs(bool& first)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    first = false;
    FileIdentity now;
    const bool present = IdentityOfPath(m_path, now) == 0;
    // Unchanged since the last look: the answer stands, without reading the file again.
    if (present && now == m_seen)
        return m_differs;
    m_seen = present ? now : FileIdentity();
    uint64_t size = 0;
    std::string error;
    m_differs = !present || Sha256OfFile(m_path, size, error) != m_sha256;
    first = m_differs && !m_said;
    m_said = m_said || m_differs;
    return m_differs;
}

bool ReadHexFile(const std::string& path, CHexSource& source, std::string& sha256, std::string& problem)
{
    CDigestSink digest;
    if (!digest.Hash().Ready())
    {
        problem = "cannot read hex file '" + path + "': no SHA-256 digest available";
        return false;
    }
    if (!source.LoadFile(path, &digest))
    {
        problem = "cannot read hex file '" + path + "': " + FileProblem(path, source.LastErrno());
        return false;
    }
    sha256 = digest.Hash().Finish();
    return true;
}

std::string FileProblem(const std::string& path, int cause)
{
    // Looked up by name without opening it: a FIFO's open would wait for a writer.
    const FileKind kind = KindOfPath(path);
    if (kind != FileKind::Missing && kind != FileKind::Regular)
        return NotRegularFile(kind);
    if (cause == EFBIG)
        return "more records than the flash window can hold (they would take over " +
               std::to_string(SNAPSHOT_MEMORY_LIMIT >> 20) + " MiB)";
    return cause != 0 ? std::strerror(cause) : "cannot be read";
}

bool LoadFlashFile(const FlashOptions& options, CFlashOutput& output, FlashFile& file, std::string& problem)
{
    const auto refuse = [&](const std::string& text)
    {
        problem = text;
        output.Problem(text);
        return false;
    };
    file.path = options.hexFile;
    CHexSource source;
    std::string readProblem;
    if (!ReadHexFile(options.hexFile, source, file.sha256, readProblem))
        return refuse(readProblem);
    file.snapshot = source.Snapshot();
    file.size = file.snapshot->size;
    file.onDisk = std::make_shared<CFileOnDisk>(options.hexFile, file.snapshot->identity, file.sha256);
    auto image = std::make_shared<CFlashImage>();
    ScanHexFile(source, *image, file.report);
    file.image = std::move(image);
    const HexFileReport& report = file.report;
    const HexRefusal refusal = FirstRefusal(report, options.force);
    if (refusal.fault != HexFault::None)
    {
        const bool forcible = ForceLetsThrough(refusal.fault);
        return refuse("hex file '" + options.hexFile + "': " + DescribeRefusal(refusal) +
                      (forcible ? " (--force flashes it anyway)" : ""));
    }
    // What --force let through is still said, with its first line.
    const auto forced = [&](HexFault fault, uint32_t count)
    {
        if (count == 0)
            return;
        output.Problem("hex file '" + options.hexFile +
                       "': " + DescribeRefusal(ForcedRefusal(report, fault)) +
                       (count > 1 ? " and " + std::to_string(count - 1) + " more" : "") +
                       "; flashed as it stands (--force)");
    };
    forced(HexFault::BadChecksum, report.badChecksums);
    forced(HexFault::OutsideWindow, report.UnverifiedRecords());
    forced(HexFault::NoEndOfFile, report.endOfFileLine == 0 ? 1 : 0);
    const bool writes = options.command == FlashCommand::Program || options.command == FlashCommand::Flash;
    if (report.bootRegion > 0 && writes)
        output.Problem(
            "hex file '" + options.hexFile + "': " + std::to_string(report.bootRegion) +
            " data records lie in the boot region (0x9FC00000 and above): sent, and ignored by the "
            "bootloader");
    return true;
}

std::string Sha256OfFile(const std::string& path, uint64_t& size, std::string& error)
{
    size = 0;
    CFileReader reader;
    if (const int cause = reader.Open(path); cause != 0)
    {
        error = std::strerror(cause);
        return {};
    }
    CSha256 hash;
    if (!hash.Ready())
    {
        error = "no SHA-256 digest available";
        return {};
    }
    std::vector<char> buffer(65536);
    // size is both the next read offset and the running total. With full reads, a 70000-byte file
    // gives 65536 bytes at offset 0, 4464 at 65536, then 0 at 70000, which ends the loop. An empty
    // file ends at once with size 0 and still gets a digest.
    for (;;)
    {
        uint32_t count = 0;
        if (reader.ReadAt(size, buffer.data(), uint32_t(buffer.size()), count) != 0)
        {
            error = "read error";
            return {};
        }
        if (count == 0)
            break;
        hash.Update(buffer.data(), count);
        size += count;
    }
    return hash.Finish();
}
