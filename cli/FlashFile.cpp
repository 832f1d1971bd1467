#include "cli/FlashFile.h"

#include <openssl/evp.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

std::string NotRegularFile(mode_t mode)
{
    const char* kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a file";
    return std::string("not a regular file (") + kind + ")";
}

std::string FileProblem(const std::string& path, int cause)
{
    // Looked up by name without opening it: a FIFO's open would wait for a writer.
    struct stat info = {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return NotRegularFile(info.st_mode);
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
    if (!source.LoadFile(options.hexFile))
        return refuse("cannot read hex file '" + options.hexFile +
                      "': " + FileProblem(options.hexFile, source.LastErrno()));
    ScanHexFile(source, file.report);
    const HexFileReport& report = file.report;
    const HexRefusal refusal = FirstRefusal(report, options.force);
    if (refusal.fault != HexFault::None)
    {
        const bool forcible =
            refusal.fault == HexFault::BadChecksum || refusal.fault == HexFault::OutsideWindow;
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
    const bool writes = options.command == FlashCommand::Program || options.command == FlashCommand::Flash;
    if (report.bootRegion > 0 && writes)
        output.Problem(
            "hex file '" + options.hexFile + "': " + std::to_string(report.bootRegion) +
            " data records lie in the boot region (0x9FC00000 and above): sent, and ignored by the "
            "bootloader");
    std::string error;
    file.sha256 = Sha256OfFile(options.hexFile, file.size, error);
    if (file.sha256.empty())
        return refuse("cannot read hex file '" + options.hexFile + "': " + error);
    return true;
}

std::string Sha256OfFile(const std::string& path, uint64_t& size, std::string& error)
{
    size = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> stream(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!stream)
    {
        error = std::strerror(errno);
        return {};
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    {
        error = "no SHA-256 digest available";
        return {};
    }
    unsigned char buffer[65536];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, stream.get())) > 0)
    {
        EVP_DigestUpdate(context.get(), buffer, count);
        size += count;
    }
    if (std::ferror(stream.get()))
    {
        error = "read error";
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
    {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0F];
    }
    return hex;
}
