// The simulated bootloader's request handling under arbitrary input.
//
// The input drives a list of operations: raw byte chunks (noise, broken frames, frames split
// anywhere), well-formed request frames with payloads from the input, and program frames
// assembled from input-chosen records. Every answer must be one well-formed frame carrying the
// request's code; a verify answer must carry the CRC of the flash range, recomputed here; flash
// writes must stay inside the window (the flash is exactly the window, so AddressSanitizer
// catches a stray write).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "common/Commands.h"
#include "fuzz/FuzzCheck.h"
#include "hexfile/FlashImage.h"
#include "sim/BootSim.h"

namespace
{
std::vector<uint8_t> Encode(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame{SOH};
    const uint16_t crc = ReferenceCrc16(payload.data(), payload.size());
    auto put = [&](uint8_t byte)
    {
        if (byte == SOH || byte == EOT || byte == DLE)
            frame.push_back(DLE);
        frame.push_back(byte);
    };
    for (uint8_t byte : payload)
        put(byte);
    put(static_cast<uint8_t>(crc & 0xFF));
    put(static_cast<uint8_t>(crc >> 8));
    frame.push_back(EOT);
    return frame;
}

// Strict decoding of one answer frame: SOH, escaped bytes, EOT, nothing else, good CRC.
bool DecodeAnswer(const uint8_t* frame, size_t length, std::vector<uint8_t>& payload)
{
    if (length < 5 || frame[0] != SOH || frame[length - 1] != EOT)
        return false;
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i + 1 < length; ++i)
    {
        uint8_t byte = frame[i];
        if (byte == SOH || byte == EOT)
            return false;
        if (byte == DLE)
        {
            if (i + 2 >= length)
                return false;
            byte = frame[++i];
            if (byte != SOH && byte != EOT && byte != DLE)
                return false; // escaping only what needs it
        }
        bytes.push_back(byte);
    }
    if (bytes.size() < 3)
        return false;
    const size_t n = bytes.size() - 2;
    if (ReferenceCrc16(bytes.data(), n) != (bytes[n] | (bytes[n + 1] << 8)))
        return false;
    payload.assign(bytes.begin(), bytes.begin() + static_cast<long>(n));
    return true;
}

// The CRC of device addresses [start, start + length), erased bytes outside the window, or
// false when the erased stretches outside it are too long to fold in here.
bool ExpectedFlashCrc(const CBootSim& sim, uint32_t start, uint32_t length, uint16_t& crc)
{
    const uint64_t begin = start, end = begin + length;
    const uint64_t windowBegin = std::max<uint64_t>(begin, FLASH_IMAGE_BASE);
    const uint64_t windowEnd = std::min<uint64_t>(end, FLASH_IMAGE_END);
    const uint64_t inside = windowEnd > windowBegin ? windowEnd - windowBegin : 0;
    // Erased stretches go in a block at a time; a gigabyte would still take milliseconds.
    if (length - inside > (uint64_t(1) << 26))
        return false;
    if (inside == 0)
    {
        crc = ReferenceCrc16Erased(length, 0);
        return true;
    }
    crc = ReferenceCrc16Erased(windowBegin - begin, 0);
    crc = ReferenceCrc16Sparse(sim.Flash() + (windowBegin - FLASH_IMAGE_BASE), size_t(inside), crc);
    crc = ReferenceCrc16Erased(end - windowEnd, crc);
    return true;
}

uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// `verify`: the payload of the well-formed verify request being fed, if any.
void CheckEvent(const CBootSim& sim, const SimEvent& event, const std::vector<uint8_t>* verify)
{
    FUZZ_CHECK(event.answerLength <= SIM_ANSWER_CAPACITY);
    FUZZ_CHECK(event.answerCopies <= 2);
    if (event.kind != SimEventKind::Request || event.dropped)
    {
        FUZZ_CHECK(event.answerCopies == 0 && !event.processed);
        return;
    }
    if (event.answer == nullptr || event.answerCopies == 0 || event.corrupted)
        return;
    std::vector<uint8_t> payload;
    FUZZ_CHECK(DecodeAnswer(event.answer, event.answerLength, payload));
    FUZZ_CHECK(payload[0] == event.code);
    switch (event.code)
    {
    case CMD_GET_VERSION:
        FUZZ_CHECK(payload.size() == 3);
        FUZZ_CHECK(payload[1] == sim.Options().versionMajor && payload[2] == sim.Options().versionMinor);
        break;
    case CMD_VERIFY:
        FUZZ_CHECK(payload.size() == 3);
        if (verify != nullptr && event.payloadLength == verify->size())
        {
            uint16_t expected = 0;
            if (ExpectedFlashCrc(sim, ReadLe32(verify->data() + 1), ReadLe32(verify->data() + 5), expected))
                FUZZ_CHECK((payload[1] | (payload[2] << 8)) == expected);
        }
        break;
    case CMD_ERASE:
    case CMD_PROGRAM:
        FUZZ_CHECK(payload.size() == 1);
        break;
    default:
        FUZZ_CHECK(false); // nothing else is answered
    }
}

double Probability(FuzzedDataProvider& input)
{
    // Mostly off, so the fault-free paths stay well explored.
    const uint8_t value = input.ConsumeIntegral<uint8_t>();
    return value < 192 ? 0.0 : double(value - 192) / 64.0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    SimOptions options;
    options.seed = input.ConsumeIntegral<uint32_t>();
    options.versionMajor = input.ConsumeIntegral<uint8_t>();
    options.versionMinor = input.ConsumeIntegral<uint8_t>();
    options.dropRequest = Probability(input);
    options.dropAnswer = Probability(input);
    options.corrupt = Probability(input);
    options.duplicate = Probability(input);
    CBootSim sim(options);

    const std::vector<uint8_t>* verify = nullptr;
    const SimEventSink sink = [&sim, &verify](const SimEvent& event) { CheckEvent(sim, event, verify); };
    std::vector<uint8_t> verifyPayload;

    while (input.remaining_bytes() > 0)
    {
        std::vector<uint8_t> bytes;
        switch (input.ConsumeIntegralInRange<int>(0, 2))
        {
        case 0:
            bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 300));
            break;
        case 1:
        {
            std::vector<uint8_t> payload{input.ConsumeIntegralInRange<uint8_t>(0, 6)};
            const std::vector<uint8_t> rest =
                input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 40));
            payload.insert(payload.end(), rest.begin(), rest.end());
            if (payload[0] == CMD_VERIFY && payload.size() >= 11)
            {
                verifyPayload = payload;
                verify = &verifyPayload;
            }
            bytes = Encode(payload);
            break;
        }
        default:
        {
            // A program frame of records: type, count, address and data from the input.
            std::vector<uint8_t> payload{CMD_PROGRAM};
            const int records = input.ConsumeIntegralInRange<int>(1, 11);
            for (int r = 0; r < records && input.remaining_bytes() > 0; ++r)
            {
                const uint8_t type = input.ConsumeIntegralInRange<uint8_t>(0, 5);
                const uint8_t count =
                    type == 2 || type == 4 ? 2 : input.ConsumeIntegralInRange<uint8_t>(0, 64);
                const uint16_t address = input.ConsumeIntegral<uint16_t>();
                std::vector<uint8_t> record{count, uint8_t(address >> 8), uint8_t(address & 0xFF), type};
                std::vector<uint8_t> body = input.ConsumeBytes<uint8_t>(count);
                body.resize(count, 0);
                if (type == 4 && input.ConsumeBool())
                {
                    // Aim at the window (0x1D00..0x1D4F, top bit either way) often enough.
                    body[0] = uint8_t(0x1D | (input.ConsumeBool() ? 0x80 : 0));
                    body[1] = input.ConsumeIntegralInRange<uint8_t>(0, 0x4F);
                }
                record.insert(record.end(), body.begin(), body.end());
                uint8_t sum = 0;
                for (uint8_t byte : record)
                    sum = uint8_t(sum + byte);
                record.push_back(uint8_t(-sum));
                payload.insert(payload.end(), record.begin(), record.end());
            }
            bytes = Encode(payload);
            break;
        }
        }
        // Any split a transport could deliver: one piece, or two cut anywhere.
        const size_t cut = input.ConsumeIntegralInRange<size_t>(0, bytes.size());
        sim.Feed(bytes.data(), cut, sink);
        sim.Feed(bytes.data() + cut, bytes.size() - cut, sink);
        verify = nullptr;
    }

    return 0;
}
