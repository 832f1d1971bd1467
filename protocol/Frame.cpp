#include "protocol/Frame.h"
#include "common/Commands.h"
#include "common/Crc16.h"

#include <array>

namespace
{
// 1 for the byte values that go out behind a DLE. Every chunk's bytes are counted and copied
// through this, so a lookup a byte rather than three compares.
constexpr std::array<uint8_t, 256> MakeEscapeTable()
{
    std::array<uint8_t, 256> table{};
    table[SOH] = 1;
    table[EOT] = 1;
    table[DLE] = 1;
    return table;
}
constexpr std::array<uint8_t, 256> kEscape = MakeEscapeTable();
} // namespace

size_t EscapedLength(const uint8_t* bytes, size_t n)
{
    size_t length = n;
    for (size_t i = 0; i < n; ++i)
    {
        length += kEscape[bytes[i]];
    }
    return length;
}

uint16_t EncodeFrame(uint8_t* payload, size_t payloadCapacity, uint16_t n, uint8_t* frame,
                     size_t frameCapacity)
{
    if (static_cast<size_t>(n) + 2 > payloadCapacity)
    {
        return 0;
    }
    const uint16_t crc = ComputeCrc16(payload, n);
    payload[n] = static_cast<uint8_t>(crc & 0xFF);
    payload[n + 1] = static_cast<uint8_t>(crc >> 8);

    const size_t total = static_cast<size_t>(n) + 2;
    // Every byte escaped, SOH and EOT: when even that fits, the bytes need no count first.
    const size_t mostBytes = 2 * total + 2;
    if (mostBytes > frameCapacity || mostBytes > 0xFFFF)
    {
        const size_t frameLength = EscapedLength(payload, total) + 2;
        if (frameLength > frameCapacity || frameLength > 0xFFFF)
        {
            return 0;
        }
    }
    uint8_t* out = frame;
    *out++ = SOH;
    for (size_t i = 0; i < total; ++i)
    {
        // A DLE is always written and kept only in front of a byte that needs it: no branch
        // that firmware bytes would mispredict. The frame has room for it whenever it stays.
        const uint8_t byte = payload[i];
        *out = DLE;
        out += kEscape[byte];
        *out++ = byte;
    }
    *out++ = EOT;
    return static_cast<uint16_t>(out - frame);
}

void CFrameDecoder::Reset()
{
    m_rxIndex = 0;
    m_frameComplete = 0;
    g_rxEscape = 0;
}

void CFrameDecoder::EndOfFrameTest()
{
    const uint16_t i = m_rxIndex;
    // Guards the subtraction and the two reads below against going under zero.
    if (i < 2)
    {
        return;
    }
    const uint16_t computed = ComputeCrc16(m_rxBuffer, static_cast<uint32_t>(i - 2));
    const uint16_t received = static_cast<uint16_t>(m_rxBuffer[i - 2] | (m_rxBuffer[i - 1] << 8));
    // A frame of only the two CRC bytes carries no command: never accepted.
    if (computed == received && i > 2)
    {
        m_frameComplete = 1;
    }
}

void CFrameDecoder::DecodeReceived(const uint8_t* bytes, uint16_t count)
{
    if (count == 0)
    {
        return;
    }
    uint8_t escape = g_rxEscape;
    for (uint16_t k = 0; k < count; ++k)
    {
        // The engine takes one frame per pass; what follows it in this read is dropped.
        if (m_frameComplete)
        {
            break;
        }
        // An overlong frame starts over at index 0, which bounds the writes; its CRC test then
        // normally fails.
        if (m_rxIndex >= RX_WRAP_INDEX)
        {
            m_rxIndex = 0;
        }
        const uint8_t byte = bytes[k];
        if (!escape && byte == SOH)
        {
            // A bare SOH drops whatever was collected, so decoding recovers at the next frame
            // after noise.
            m_rxIndex = 0;
        }
        else if (!escape && byte == DLE)
        {
            escape = 1;
        }
        else if (!escape && byte == EOT)
        {
            EndOfFrameTest();
        }
        else
        {
            m_rxBuffer[m_rxIndex++] = byte;
            escape = 0;
        }
    }
    // A DLE that ends one read still escapes the first byte of the next.
    g_rxEscape = escape;
}
