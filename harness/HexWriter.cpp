/*
 * Formats a block of bytes as Intel HEX text and makes repeatable sample bytes to feed it.
 * WriteIntelHex cuts the block into pieces and tracks the upper address half, while AppendRecord
 * appends each piece to the output as one line with its checksum. The sample generator shares no
 * state with the writer.
 */
#include "harness/HexWriter.h"

namespace
{
void AppendRecord(std::string& out, uint8_t type, uint16_t address, const uint8_t* data, unsigned count,
                  bool crlf)
{
    static const char digits[] = "0123456789ABCDEF";
    uint8_t sum = 0;
    auto put = [&](uint8_t byte)
    {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
        sum = uint8_t(sum + byte);
    };
    out.push_back(':');
    put(uint8_t(count));
    put(uint8_t(address >> 8));
    put(uint8_t(address));
    put(type);
    for (unsigned i = 0; i < count; ++i)
        put(data[i]);
    // The checksum makes all bytes of the record add up to 0 modulo 256. The end record sums to
    // 0x01, so it gets 0xFF and reads :00000001FF.
    put(uint8_t(0x100 - sum));
    if (crlf)
        out.push_back('\r');
    out.push_back('\n');
}
} // namespace

std::string WriteIntelHex(const uint8_t* data, size_t length, uint32_t address, unsigned recordBytes,
                          bool crlf)
{
    if (recordBytes < 1)
        recordBytes = 1;
    if (recordBytes > 255)
        recordBytes = 255;
    std::string out;
    out.reserve(length / recordBytes * (11 + 2 * recordBytes + 2) + 64);

    bool haveUpper = false;
    uint16_t upper = 0;
    size_t done = 0;
    while (data != nullptr && done < length)
    {
        const uint32_t at = uint32_t(address + done);
        const uint16_t atUpper = uint16_t(at >> 16);
        if (!haveUpper || atUpper != upper)
        {
            const uint8_t value[2] = {uint8_t(atUpper >> 8), uint8_t(atUpper)};
            AppendRecord(out, 4, 0, value, 2, crlf);
            upper = atUpper;
            haveUpper = true;
        }
        // At 0x1FFF8 only 8 bytes are left before the boundary, so a 16-byte record is cut to 8
        // and the next pass, at 0x20000, first writes a type 4 record with 0x0002.
        const uint32_t toBoundary = 0x10000u - (at & 0xFFFFu);
        size_t count = length - done;
        if (count > recordBytes)
            count = recordBytes;
        if (count > toBoundary)
            count = toBoundary;
        AppendRecord(out, 0, uint16_t(at), data + done, unsigned(count), crlf);
        done += count;
    }
    AppendRecord(out, 1, 0, nullptr, 0, crlf);
    return out;
}

std::vector<uint8_t> MakeSampleFirmware(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    // xorshift32 never leaves the state 0, so that seed is mapped to another.
    uint32_t state = seed != 0 ? seed : 0x2545F491u;
    for (uint8_t& byte : bytes)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state);
    }
    return bytes;
}
