#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t PAYLOAD_BUFFER_SIZE = 1000; // g_payload: payload plus its two CRC bytes
constexpr size_t TX_FRAME_SIZE = 1000;       // m_txFrame
constexpr size_t RX_BUFFER_SIZE = 256;       // m_rxBuffer
constexpr uint16_t RX_WRAP_INDEX = 253;      // positions 0..252 of m_rxBuffer are used

// Number of bytes `n` payload-or-CRC bytes take on the wire once escaped (no SOH/EOT).
size_t EscapedLength(const uint8_t* bytes, size_t n);

// Appends the CRC of payload[0..n) at payload[n], payload[n+1] and writes the whole frame
// (SOH, escaped payload and CRC, EOT) into `frame`. Returns the frame length, or 0 when the
// payload with its CRC does not fit `payloadCapacity` or the frame does not fit
// `frameCapacity`; nothing is then written past either buffer.
uint16_t EncodeFrame(uint8_t* payload, size_t payloadCapacity, uint16_t n, uint8_t* frame,
                     size_t frameCapacity);

// Receive decoder: turns link bytes into one CRC-checked frame at a time.
class CFrameDecoder
{
public:
    // Decodes `count` bytes as one link read delivered them. Once a good frame is complete,
    // the rest of this call's bytes are dropped until ClearFrameComplete().
    void DecodeReceived(const uint8_t* bytes, uint16_t count);

    bool FrameComplete() const { return m_frameComplete != 0; }
    void ClearFrameComplete() { m_frameComplete = 0; }
    // Valid while FrameComplete(): the frame is Buffer()[0..Index()-2) (code, data), CRC behind.
    const uint8_t* Buffer() const { return m_rxBuffer; }
    uint16_t Index() const { return m_rxIndex; }
    bool EscapePending() const { return g_rxEscape != 0; }
    void Reset();

private:
    void EndOfFrameTest();

    uint8_t m_rxBuffer[RX_BUFFER_SIZE] = {};
    uint16_t m_rxIndex = 0;
    uint8_t m_frameComplete = 0;
    uint8_t g_rxEscape = 0; // survives between calls: a DLE may end one read
};
