/*
 * Splits captured output into lines and builds the expected text to compare it with. LogLines
 * filters what Lines yields, while RangeLine takes length and CRC from the simulator's helpers.
 */
#include "support/CliText.h"

#include "harness/HexWriter.h"
#include "support/DeviceFlash.h"

#include <cstdio>
#include <fstream>
#include <iterator>

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        // Blank lines are kept and a final newline adds no extra entry: "a\n\nb\n" gives "a", "",
        // "b".
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> LogLines(const std::string& text)
{
    std::vector<std::string> lines;
    // Searching back from position 0 tests only the line's start; the second search catches
    // progress text after a bracketed prefix.
    for (std::string& line : Lines(text))
        if (line.rfind("Programming: ", 0) != 0 && line.find("] Programming: ") == std::string::npos)
            lines.push_back(std::move(line));
    return lines;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string FileText(const std::string& path)
{
    // Binary mode keeps line endings as stored; a file that can't be opened reads as an empty
    // string.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string FirmwareHex(const std::vector<uint8_t>& bytes)
{
    return WriteIntelHex(bytes.data(), bytes.size(), 0x1D000000);
}

std::string RangeLine(const std::vector<uint8_t>& firmware)
{
    // Even a 20-digit length leaves room in 96 bytes.
    char text[96];
    std::snprintf(text, sizeof text, "Verified range: start 0x%08X length %zu CRC 0x%04X", kDeviceFlashBase,
                  VerifyLength(firmware.size()), unsigned(DeviceCrc(firmware)));
    return text;
}

// The empty entry stands for a blank line, which Lines preserves.
const std::vector<std::string> kFlashLog{
    "Please reset device and invoke bootloader",
    "Device connected",
    "Bootloader Firmware Version: 1.0",
    "Flash Erased",
    "Programming completed",
    "Verification successfull",
    "",
    "Command issued to run application",
};
