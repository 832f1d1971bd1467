// The loader's reading of a hex file against a second reader written apart from it.
//
// The second reader takes the whole text in one pass, line by line, with none of the loader's
// pieces, blocks or snapshot, and says what the loader must say: refused, or flashable with
// these bytes in the window. Wherever the two disagree, one of them is wrong about a file.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/MemoryHexFile.h"
#include "hexfile/FlashImage.h"
#include "hexfile/HexScan.h"
#include "hexfile/HexSource.h"

namespace
{
constexpr uint32_t WINDOW_BASE = 0x9D000000;
constexpr uint32_t WINDOW_END = 0x9D500000;
constexpr uint32_t BOOT_START = 0x9FC00000;
constexpr uint32_t ALIAS_BASE = 0xBD000000;
constexpr uint32_t ALIAS_END = 0xBD500000;
// The longest line the program step reads in one piece, its line feed included.
constexpr size_t LONGEST_PIECE = 994;
constexpr size_t SHORTEST_RECORD_DIGITS = 10;

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int HexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

struct Reading
{
    bool flashable = false;
    std::map<uint32_t, uint8_t> bytes; // window offset -> value
};

// A record whose colon something else stands before: a colon with a record's worth of digits
// after it, in the part of the line the loader looks at.
bool HoldsARecord(const std::string& line)
{
    const std::string part = line.substr(0, LONGEST_PIECE);
    for (size_t colon = part.find(':'); colon != std::string::npos; colon = part.find(':', colon + 1))
    {
        size_t digits = 0;
        while (colon + 1 + digits < part.size() && IsHex(part[colon + 1 + digits]))
            ++digits;
        if (digits >= SHORTEST_RECORD_DIGITS)
            return true;
    }
    return false;
}

Reading ReadStrictly(const uint8_t* data, size_t size)
{
    Reading refused;
    Reading reading;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    bool ended = false;
    bool anyInWindow = false;
    uint32_t segment = 0;
    uint32_t linear = 0;
    while (at < text.size())
    {
        const size_t lineFeed = text.find('\n', at);
        const bool hasLineFeed = lineFeed != std::string::npos;
        std::string line = text.substr(at, (hasLineFeed ? lineFeed : text.size()) - at);
        at = hasLineFeed ? lineFeed + 1 : text.size();
        if (hasLineFeed && !line.empty() && line.back() == '\r')
            line.pop_back(); // CR LF is one line end
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] != ':')
        {
            if (HoldsARecord(line))
                return refused;
            continue;
        }
        if (ended || line.size() + (hasLineFeed ? 1 : 0) > LONGEST_PIECE)
            return refused;
        std::string digits = line.substr(first + 1);
        digits.erase(digits.find_last_not_of(" \t\r") + 1);
        if (digits.empty() || digits.size() % 2 != 0)
            return refused;
        std::vector<uint8_t> record;
        for (size_t i = 0; i < digits.size(); i += 2)
        {
            if (!IsHex(digits[i]) || !IsHex(digits[i + 1]))
                return refused;
            record.push_back(uint8_t(HexValue(digits[i]) * 16 + HexValue(digits[i + 1])));
        }
        uint8_t sum = 0;
        for (const uint8_t byte : record)
            sum = uint8_t(sum + byte);
        if (record.size() < 5 || record.size() != record[0] + 5u || record[3] > 5 || sum != 0)
            return refused;
        const uint32_t count = record[0];
        switch (record[3])
        {
        case 0:
        {
            const uint32_t address =
                (linear + segment + ((uint32_t(record[1]) << 8) | record[2])) | 0x80000000u;
            if (address >= BOOT_START)
            {
                if (address >= ALIAS_BASE && address < ALIAS_END && count > 0)
                    return refused;
                break;
            }
            if (address >= WINDOW_BASE && address + count <= WINDOW_END)
            {
                anyInWindow = true;
                for (uint32_t i = 0; i < count; ++i)
                {
                    const auto placed = reading.bytes.emplace(address - WINDOW_BASE + i, record[4 + i]);
                    if (!placed.second && placed.first->second != record[4 + i])
                        return refused; // flash takes one value
                }
            }
            else if (count > 0)
                return refused;
            break;
        }
        case 2:
        case 4:
        {
            if (count == 0)
                break; // too short to carry a value: nothing changes
            // The value's two bytes; a record of one data byte lends its checksum as the second.
            const uint32_t value = (uint32_t(record[4]) << 8) | record[5];
            segment = record[3] == 2 ? value << 4 : 0;
            linear = record[3] == 4 ? value << 16 : 0;
            break;
        }
        default:
            ended = ended || record[3] == 1;
            segment = 0;
            linear = 0;
            break;
        }
    }
    reading.flashable = ended && anyInWindow;
    return reading.flashable ? reading : refused;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CHexSource source;
    LoadFromMemoryFile(source, data, size);
    static CFlashImage image;
    HexFileReport report;
    FUZZ_CHECK(ScanHexFile(source, image, report));
    const bool flashable = FirstRefusal(report, false).fault == HexFault::None;

    const Reading strict = ReadStrictly(data, size);
    FUZZ_CHECK(flashable == strict.flashable);
    if (!flashable)
        return 0;
    // Every byte the second reader placed, and 0xFF everywhere else.
    static std::vector<uint8_t> expected(FLASH_IMAGE_SIZE, 0xFF);
    for (const auto& [offset, value] : strict.bytes)
        expected[offset] = value;
    FUZZ_CHECK(std::memcmp(expected.data(), image.Bytes(), FLASH_IMAGE_SIZE) == 0);
    for (const auto& placed : strict.bytes)
        expected[placed.first] = 0xFF;
    return 0;
}
