// The receive decoder and the frame encoder under arbitrary input.
//
// The input is a list of operations: feed a chunk of raw bytes (any split a link read could
// deliver), encode a payload and feed the frame back in two pieces, or encode into buffers of
// input-chosen capacity. After every call the decoder is compared with a plain model of the
// frame rules, and a completed frame's CRC is checked with an independent CRC routine.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "common/Commands.h"
#include "fuzz/FuzzCheck.h"
#include "protocol/Frame.h"

namespace
{
// The decoder's rules written as plainly as possible, to judge the product's one.
struct ModelDecoder
{
    uint8_t buffer[RX_BUFFER_SIZE] = {};
    uint16_t index = 0;
    bool escape = false;
    bool complete = false;

    void Feed(const uint8_t* bytes, size_t count)
    {
        for (size_t k = 0; k < count && !complete; ++k)
        {
            if (index >= RX_WRAP_INDEX)
                index = 0;
            const uint8_t byte = bytes[k];
            if (escape)
            {
                buffer[index++] = byte;
                escape = false;
            }
            else if (byte == SOH)
                index = 0;
            else if (byte == DLE)
                escape = true;
            else if (byte == EOT)
            {
                if (index > 2 &&
                    ReferenceCrc16(buffer, index - 2) == (buffer[index - 2] | (buffer[index - 1] << 8)))
                    complete = true;
            }
            else
                buffer[index++] = byte;
        }
    }
};

void CheckSame(const CFrameDecoder& decoder, const ModelDecoder& model)
{
    const uint16_t index = decoder.Index();
    FUZZ_CHECK(index <= RX_WRAP_INDEX);
    FUZZ_CHECK(index == model.index);
    FUZZ_CHECK(decoder.FrameComplete() == model.complete);
    FUZZ_CHECK(decoder.EscapePending() == model.escape);
    FUZZ_CHECK(std::memcmp(decoder.Buffer(), model.buffer, RX_WRAP_INDEX) == 0);
    if (decoder.FrameComplete())
    {
        const uint8_t* frame = decoder.Buffer();
        FUZZ_CHECK(index > 2);
        const uint16_t received = static_cast<uint16_t>(frame[index - 2] | (frame[index - 1] << 8));
        FUZZ_CHECK(ReferenceCrc16(frame, index - 2u) == received);
    }
}

void Feed(CFrameDecoder& decoder, ModelDecoder& model, const uint8_t* bytes, size_t count)
{
    decoder.DecodeReceived(bytes, static_cast<uint16_t>(count));
    model.Feed(bytes, count);
    CheckSame(decoder, model);
}

size_t ExpectedFrameLength(const std::vector<uint8_t>& payloadAndCrc)
{
    size_t length = payloadAndCrc.size() + 2;
    for (uint8_t byte : payloadAndCrc)
        length += (byte == SOH || byte == EOT || byte == DLE) ? 1 : 0;
    return length;
}

constexpr size_t GUARD = 16;
constexpr uint8_t GUARD_BYTE = 0xA5;

// Encodes into buffers of the given capacities, each followed by guard bytes.
void EncodeWithCapacity(const std::vector<uint8_t>& payload, size_t payloadCapacity, size_t frameCapacity)
{
    std::vector<uint8_t> payloadBuffer(payloadCapacity + GUARD, GUARD_BYTE);
    std::vector<uint8_t> frameBuffer(frameCapacity + GUARD, GUARD_BYTE);
    const size_t n = payload.size() < payloadCapacity ? payload.size() : payloadCapacity;
    if (n > 0)
        std::memcpy(payloadBuffer.data(), payload.data(), n);
    const uint16_t length = EncodeFrame(payloadBuffer.data(), payloadCapacity, static_cast<uint16_t>(n),
                                        frameBuffer.data(), frameCapacity);
    for (size_t i = 0; i < GUARD; ++i)
    {
        FUZZ_CHECK(payloadBuffer[payloadCapacity + i] == GUARD_BYTE);
        FUZZ_CHECK(frameBuffer[frameCapacity + i] == GUARD_BYTE);
    }
    if (n + 2 > payloadCapacity)
    {
        FUZZ_CHECK(length == 0);
        return;
    }
    const uint16_t crc = ReferenceCrc16(payload.data(), n);
    std::vector<uint8_t> withCrc(payload.begin(), payload.begin() + static_cast<long>(n));
    withCrc.push_back(static_cast<uint8_t>(crc & 0xFF));
    withCrc.push_back(static_cast<uint8_t>(crc >> 8));
    const size_t expected = ExpectedFrameLength(withCrc);
    if (expected > frameCapacity)
    {
        FUZZ_CHECK(length == 0);
        return;
    }
    FUZZ_CHECK(length == expected);
    FUZZ_CHECK(payloadBuffer[n] == (crc & 0xFF) && payloadBuffer[n + 1] == (crc >> 8));
    FUZZ_CHECK(frameBuffer[0] == SOH && frameBuffer[length - 1] == EOT);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    CFrameDecoder decoder;
    ModelDecoder model;
    CheckSame(decoder, model);

    while (input.remaining_bytes() > 0)
    {
        switch (input.ConsumeIntegralInRange<int>(0, 3))
        {
        case 0:
        case 1:
        {
            // A link read: up to a whole HID report's or datagram's worth, sometimes more.
            const size_t count = input.ConsumeIntegralInRange<size_t>(0, 600);
            const std::vector<uint8_t> chunk = input.ConsumeBytes<uint8_t>(count);
            Feed(decoder, model, chunk.data(), chunk.size());
            break;
        }
        case 2:
        {
            // Round trip: the engine's buffers, a payload from the input.
            const size_t n = input.ConsumeIntegralInRange<size_t>(1, PAYLOAD_BUFFER_SIZE - 2);
            std::vector<uint8_t> payload = input.ConsumeBytes<uint8_t>(n);
            if (payload.empty())
                payload.push_back(CMD_GET_VERSION);
            uint8_t payloadBuffer[PAYLOAD_BUFFER_SIZE];
            uint8_t frame[TX_FRAME_SIZE];
            std::memcpy(payloadBuffer, payload.data(), payload.size());
            const uint16_t length = EncodeFrame(payloadBuffer, sizeof payloadBuffer,
                                                static_cast<uint16_t>(payload.size()), frame, sizeof frame);
            if (length == 0)
            {
                // Refused only when the escaped frame really would not fit.
                std::vector<uint8_t> withCrc(payload);
                const uint16_t crc = ReferenceCrc16(payload.data(), payload.size());
                withCrc.push_back(static_cast<uint8_t>(crc & 0xFF));
                withCrc.push_back(static_cast<uint8_t>(crc >> 8));
                FUZZ_CHECK(ExpectedFrameLength(withCrc) > TX_FRAME_SIZE);
                break;
            }
            const bool clean = !decoder.EscapePending() && !decoder.FrameComplete();
            const size_t cut = input.ConsumeIntegralInRange<size_t>(0, length);
            Feed(decoder, model, frame, cut);
            Feed(decoder, model, frame + cut, length - cut);
            // A frame whose EOT finds the index below the wrap comes back byte for byte, unless the
            // decoder was mid-escape (its SOH then is data) or still holding a frame.
            if (clean && payload.size() + 2 < RX_WRAP_INDEX)
            {
                FUZZ_CHECK(decoder.FrameComplete());
                FUZZ_CHECK(decoder.Index() == payload.size() + 2);
                FUZZ_CHECK(std::memcmp(decoder.Buffer(), payload.data(), payload.size()) == 0);
            }
            break;
        }
        default:
        {
            const size_t payloadCapacity = input.ConsumeIntegralInRange<size_t>(0, PAYLOAD_BUFFER_SIZE);
            const size_t frameCapacity = input.ConsumeIntegralInRange<size_t>(0, TX_FRAME_SIZE);
            const std::vector<uint8_t> payload =
                input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, PAYLOAD_BUFFER_SIZE));
            EncodeWithCapacity(payload, payloadCapacity, frameCapacity);
            break;
        }
        }
        // The engine clears a complete frame in the pass that saw it; sometimes it has not yet.
        if (decoder.FrameComplete() && input.ConsumeBool())
        {
            decoder.ClearFrameComplete();
            model.complete = false;
        }
    }
    return 0;
}
