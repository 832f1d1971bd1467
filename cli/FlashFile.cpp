/*
 * Turns the hex file named in the options into the one FlashFile that the rest of the run uses.
 * The records are scanned into an image and a report, the report decides whether the file is
 * refused, and only an accepted file is hashed. Refusals go to both the caller and the output,
 * while faults let through by --force and boot region records only produce messages. The path
 * helpers supply the wording when a file cannot be read.
 */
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

std::string FileProblem(const std::string& path, int cause)
{
    // Looked up by name without opening it: a FIFO's open would wait for a writer.
    const FileKind kind = KindOfPath(path);
    // A missing path falls through with the regular files, because there the errno text is the
    // better explanation.
    if (kind != FileKind::Missing && kind != FileKind::Regular)
        return NotRegularFile(kind);
    return cause != 0 ? std::strerror(cause) : "cannot be read";
}

bool LoadFlashFile(const FlashOptions& options, CFlashOutput& output, FlashFile& file, std::string& problem)
{
    // Returns false so that each failure below can report and leave in a single return statement.
    const auto refuse = [&](const std::string& text)
    {
        problem = text;
        output.Problem(text);
        return false;
    };
    file.path = options.hexFile;
    CHexSource source;
    if (!source.LoadFile(options.hexFile))
        return refuse("cannot read hex file '" + options.hexFile +
                      "': " + FileProblem(options.hexFile, source.LastErrno()));
    // Filled through a non-const pointer first; once moved into file.image it can only be read
    // through that pointer.
    auto image = std::make_shared<CFlashImage>();
    ScanHexFile(source, *image, file.report);
    file.image = std::move(image);
    const HexFileReport& report = file.report;
    const HexRefusal refusal = FirstRefusal(report, options.force);
    if (refusal.fault != HexFault::None)
    {
        // Only these two faults earn the --force hint; for any other, the message must not promise
        // that forcing helps.
        const bool forcible =
            refusal.fault == HexFault::BadChecksum || refusal.fault == HexFault::OutsideWindow;
        return refuse("hex file '" + options.hexFile + "': " + DescribeRefusal(refusal) +
                      (forcible ? " (--force flashes it anyway)" : ""));
    }
    // What --force let through is still said, with its first line.
    const auto forced = [&](HexFault fault, uint32_t count)
    {
        // Also keeps count - 1 below from being reached with zero. A count of 3 prints the first
        // record's description and "and 2 more".
        if (count == 0)
            return;
        output.Problem("hex file '" + options.hexFile +
                       "': " + DescribeRefusal(ForcedRefusal(report, fault)) +
                       (count > 1 ? " and " + std::to_string(count - 1) + " more" : "") +
                       "; flashed as it stands (--force)");
    };
    forced(HexFault::BadChecksum, report.badChecksums);
    forced(HexFault::OutsideWindow, report.UnverifiedRecords());
    const bool writes = options.command == FlashCommand::Program || options.command == FlashCommand::Flash;
    if (report.bootRegion > 0 && writes)
        output.Problem(
            "hex file '" + options.hexFile + "': " + std::to_string(report.bootRegion) +
            " data records lie in the boot region (0x9FC00000 and above): sent, and ignored by the "
            "bootloader");
    std::string error;
    // Reads the file again by its path, so the digest covers the raw bytes and not the parsed
    // records. An empty digest is the failure signal.
    file.sha256 = Sha256OfFile(options.hexFile, file.size, error);
    if (file.sha256.empty())
        return refuse("cannot read hex file '" + options.hexFile + "': " + error);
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
