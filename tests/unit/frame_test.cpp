/*
 * Checks the serial frame format in both directions, along with the CRC it depends on. A payload
 * gets a CRC-16 sent low byte first, SOH, EOT and DLE bytes inside are escaped with a leading DLE,
 * and SOH and EOT enclose the result. Encoder tables compare whole frames byte for byte. Decoder
 * tables feed one CFrameDecoder a series of calls, because a frame may be split anywhere and the
 * decoder carries its state between calls. The remaining tests cover size limits, the wrap of the
 * receive index and what survives from one call to the next.
 */
#include "common/Commands.h"
#include "common/Crc16.h"
#include "protocol/Frame.h"
#include "support/Bytes.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
// The payload must fit in PAYLOAD_BUFFER_SIZE, as the copy has no bound of its own. The full
// capacity is passed apart from the payload length because the CRC also has to fit within it. A
// refused frame has length 0 and comes back as an empty vector.
Bytes EncodePayload(const Bytes& payload)
{
    uint8_t buffer[PAYLOAD_BUFFER_SIZE] = {};
    std::copy(payload.begin(), payload.end(), buffer);
    uint8_t frame[TX_FRAME_SIZE] = {};
    const uint16_t length =
        EncodeFrame(buffer, sizeof buffer, static_cast<uint16_t>(payload.size()), frame, sizeof frame);
    return Bytes(frame, frame + length);
}

// Plain bitwise CRC-16/XMODEM, to cross-check the nibble table.
uint16_t BitwiseCrc(const Bytes& data)
{
    uint16_t crc = 0;
    for (uint8_t byte : data)
    {
        // Each byte enters at the top of the register and is shifted out highest bit first. For
        // the single byte 0x01 the register is 0x0100; seven shifts give 0x8000, and the eighth
        // drops the top bit and applies the polynomial, giving 0x1021.
        crc ^= static_cast<uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
        {
            crc =
                (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

TEST(Crc16, KnownVectors)
{
    const std::string digits = "123456789";
    // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits.
    EXPECT_EQ(ComputeCrc16(reinterpret_cast<const uint8_t*>(digits.data()), 9), 0x31C3);
    // With no data the result is the initial value, zero, and the null pointer must not be read.
    EXPECT_EQ(ComputeCrc16(nullptr, 0), 0x0000);
}

TEST(Crc16, MatchesBitwiseReferenceOnEveryByteAndLongerRuns)
{
    for (int value = 0; value < 256; ++value)
    {
        const Bytes one{static_cast<uint8_t>(value)};
        ASSERT_EQ(ComputeCrc16(one.data(), 1), BitwiseCrc(one)) << value;
    }
    Bytes run(1021);
    for (size_t i = 0; i < run.size(); ++i)
    {
        // The multiplier is odd, so 256 consecutive positions hold 256 different values before the
        // pattern repeats.
        run[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    EXPECT_EQ(ComputeCrc16(run.data(), static_cast<uint32_t>(run.size())), BitwiseCrc(run));
}

struct EncodeCase
{
    const char* name;
    Bytes payload;
    Bytes frame;
};

class FrameEncode : public ::testing::TestWithParam<EncodeCase>
{
};

TEST_P(FrameEncode, RequestFramesByteForByte)
{
    EXPECT_EQ(EncodePayload(GetParam().payload), GetParam().frame);
}

// In the version frame, payload 0x01 equals SOH and is sent as 10 01; its CRC 0x1021 goes out as
// 21 and then 10, and that 10 is doubled because it equals DLE. The erase frame has nothing to
// escape: CRC 0x2042 is sent as 42 20. In the verify frame only the leading 0x04 and the 0x10 are
// escaped.
INSTANTIATE_TEST_SUITE_P(
    Requests, FrameEncode,
    ::testing::Values(EncodeCase{"version", {0x01}, {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}},
                      EncodeCase{"erase", {0x02}, {0x01, 0x02, 0x42, 0x20, 0x04}},
                      EncodeCase{"run", {0x05}, {0x01, 0x05, 0xA5, 0x50, 0x04}},
                      EncodeCase{"verify",
                                 {0x04, 0x00, 0x00, 0x00, 0x9D, 0x10, 0x00, 0x00, 0x00, 0x34, 0x12},
                                 {0x01, 0x10, 0x04, 0x00, 0x00, 0x00, 0x9D, 0x10, 0x10, 0x00, 0x00, 0x00,
                                  0x34, 0x12, 0x69, 0xC6, 0x04}}),
    CaseName);

TEST(FrameEncodeLimits, RefusesWhatDoesNotFitAndWritesNothingPastTheBuffers)
{
    // 499 payload-and-CRC bytes that all need escaping: 998 + SOH + EOT = exactly 1000.
    uint8_t payload[PAYLOAD_BUFFER_SIZE + 8];
    // The eight extra bytes are guards. Filled with 0xEE and not counted in the size given to
    // EncodeFrame, they reveal a write past the end.
    uint8_t frame[TX_FRAME_SIZE + 8];
    std::fill(std::begin(payload), std::end(payload), 0x10);
    std::fill(std::begin(frame), std::end(frame), 0xEE);
    // 497 is one command byte plus a 496-byte record. The CRC bytes may not need escaping, so the
    // length is checked against a bound and not for equality.
    uint16_t length = EncodeFrame(payload, PAYLOAD_BUFFER_SIZE, 497, frame, TX_FRAME_SIZE);
    // The largest single record (496 bytes) always fits, whatever needs escaping.
    EXPECT_GT(length, 0);
    EXPECT_LE(length, TX_FRAME_SIZE);
    for (size_t i = TX_FRAME_SIZE; i < sizeof frame; ++i)
    {
        ASSERT_EQ(frame[i], 0xEE);
    }

    // All escaped: 600 payload bytes need 1200+ frame bytes.
    std::fill(std::begin(payload), std::end(payload), 0x01);
    std::fill(std::begin(frame), std::end(frame), 0xEE);
    EXPECT_EQ(EncodeFrame(payload, PAYLOAD_BUFFER_SIZE, 600, frame, TX_FRAME_SIZE), 0);
    // A refusal must leave the whole frame buffer untouched, so the scan starts at 0 and not at
    // the guards.
    for (size_t i = 0; i < sizeof frame; ++i)
    {
        ASSERT_EQ(frame[i], 0xEE);
    }
    // Payload plus CRC beyond the payload buffer.
    EXPECT_EQ(EncodeFrame(payload, PAYLOAD_BUFFER_SIZE, 999, frame, TX_FRAME_SIZE), 0);
}

TEST(FrameRoundTrip, EveryByteValueSurvivesEncodeAndDecode)
{
    Bytes payload{CMD_PROGRAM};
    // Values 0 to 239 include SOH, EOT and DLE. With the command byte and the CRC the decoder
    // stores 243 bytes, below its wrap at 253; a longer payload would overwrite its own beginning.
    for (int v = 0; v < 240; ++v)
    {
        payload.push_back(static_cast<uint8_t>(v));
    }
    const Bytes frame = EncodePayload(payload);
    ASSERT_FALSE(frame.empty());
    CFrameDecoder decoder;
    decoder.DecodeReceived(frame.data(), static_cast<uint16_t>(frame.size()));
    ASSERT_TRUE(decoder.FrameComplete());
    // The index counts stored bytes after escapes are removed and includes the two CRC bytes.
    ASSERT_EQ(decoder.Index(), payload.size() + 2);
    EXPECT_EQ(Bytes(decoder.Buffer(), decoder.Buffer() + payload.size()), payload);
}

// Decoder cases: the bytes of each call, whether a frame completes, and the decoded frame
// (code and data, CRC excluded) when it does.
struct DecodeCase
{
    const char* name;
    // Each element is passed to DecodeReceived as a separate call on the same decoder, so the
    // split points are part of the case.
    std::vector<Bytes> calls;
    bool complete;
    Bytes decoded;
};

class FrameDecode : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(FrameDecode, Table)
{
    CFrameDecoder decoder;
    for (const Bytes& call : GetParam().calls)
    {
        decoder.DecodeReceived(call.data(), static_cast<uint16_t>(call.size()));
    }
    ASSERT_EQ(decoder.FrameComplete(), GetParam().complete);
    if (GetParam().complete)
    {
        // Guards the subtraction below, which would put the end pointer before the start if fewer
        // than two bytes were stored.
        ASSERT_GE(decoder.Index(), 2);
        EXPECT_EQ(Bytes(decoder.Buffer(), decoder.Buffer() + decoder.Index() - 2), GetParam().decoded);
    }
}

// Version answer 1.2 is payload 01 01 02; its frame escapes both 0x01 bytes.
const Bytes kVersionAnswer = EncodePayload({0x01, 0x01, 0x02});
const Bytes kEraseAnswer = EncodePayload({0x02});

// Takes the half-open range from up to, but not including, to, so two slices that share a split
// point rebuild the frame without loss or overlap.
Bytes Slice(const Bytes& b, size_t from, size_t to)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// The byte before EOT is the last CRC byte. For kVersionAnswer it changes from 0x24 to 0x64, which
// is no control byte, so the framing stays intact and only the CRC check can fail. The frame is
// taken by value, leaving the shared constant unchanged.
Bytes CorruptCrc(Bytes frame)
{
    frame[frame.size() - 2] ^= 0x40;
    return frame;
}

// A frame with a bad CRC does not end the call, so a good one behind it is still found, whereas
// after a good frame the rest of the call is dropped. The CRC-only row matters because the CRC of
// no data is 0x0000: the two zero bytes would match, yet a frame without a command byte must be
// refused.
INSTANTIATE_TEST_SUITE_P(
    Answers, FrameDecode,
    ::testing::Values(
        DecodeCase{"whole_frame", {kVersionAnswer}, true, {0x01, 0x01, 0x02}},
        DecodeCase{"split_in_two",
                   {Slice(kVersionAnswer, 0, 3), Slice(kVersionAnswer, 3, kVersionAnswer.size())},
                   true,
                   {0x01, 0x01, 0x02}},
        // A DLE that ends one call makes the first byte of the next call data, even SOH.
        DecodeCase{"dle_ends_call",
                   {Slice(kVersionAnswer, 0, 1 + 1), Slice(kVersionAnswer, 2, kVersionAnswer.size())},
                   true,
                   {0x01, 0x01, 0x02}},
        DecodeCase{"escaped_soh_and_eot_are_data",
                   {EncodePayload({0x04, SOH, EOT, DLE})},
                   true,
                   {0x04, SOH, EOT, DLE}},
        DecodeCase{"noise_before_soh", {Concat({{0x55, 0x04, 0xAA, 0x03}, kEraseAnswer})}, true, {0x02}},
        DecodeCase{"bad_crc_then_good", {Concat({CorruptCrc(kVersionAnswer), kEraseAnswer})}, true, {0x02}},
        DecodeCase{"bad_crc_alone", {CorruptCrc(kVersionAnswer)}, false, {}},
        DecodeCase{"crc_only_frame_never_accepted", {{0x01, 0x00, 0x00, 0x04}}, false, {}},
        DecodeCase{"eot_with_one_byte", {{0x01, 0x02, 0x04}}, false, {}},
        DecodeCase{"eot_with_nothing", {{0x01, 0x04}}, false, {}},
        DecodeCase{"two_frames_one_call_keeps_first", {Concat({kEraseAnswer, kVersionAnswer})}, true, {0x02}},
        DecodeCase{"bytes_after_eot_then_next_soh",
                   {Concat({{0x01, 0x99, 0x04, 0x33}, kEraseAnswer})},
                   true,
                   {0x02}}),
    CaseName);

TEST(FrameDecodeState, SecondFrameOfOneCallIsLostButTheNextCallDecodes)
{
    CFrameDecoder decoder;
    const Bytes both = Concat({kEraseAnswer, kVersionAnswer});
    decoder.DecodeReceived(both.data(), static_cast<uint16_t>(both.size()));
    ASSERT_TRUE(decoder.FrameComplete());
    decoder.ClearFrameComplete();
    // Clearing the flag leaves the buffer alone, so the first frame can still be read until
    // another call stores over it.
    EXPECT_EQ(decoder.Buffer()[0], 0x02);
    decoder.DecodeReceived(kVersionAnswer.data(), static_cast<uint16_t>(kVersionAnswer.size()));
    EXPECT_TRUE(decoder.FrameComplete());
    EXPECT_EQ(decoder.Buffer()[0], 0x01);
}

TEST(FrameDecodeState, EmptyCallLeavesEscapePending)
{
    CFrameDecoder decoder;
    const Bytes dle{SOH, DLE};
    decoder.DecodeReceived(dle.data(), 2);
    EXPECT_TRUE(decoder.EscapePending());
    // A read that returned nothing must not lose the escape, or the first byte of the next call
    // would be taken as a control byte.
    decoder.DecodeReceived(nullptr, 0);
    EXPECT_TRUE(decoder.EscapePending());
}

TEST(FrameDecodeState, OverlongFrameWrapsInsideTheBuffer)
{
    // 600 data bytes without SOH: the index wraps at 253 and never leaves the buffer.
    CFrameDecoder decoder;
    // 600 = 2 × 253 + 94, so the data goes round the buffer twice before it stops.
    Bytes noise(600, 0x55);
    noise.insert(noise.begin(), SOH);
    decoder.DecodeReceived(noise.data(), static_cast<uint16_t>(noise.size()));
    EXPECT_LT(decoder.Index(), RX_WRAP_INDEX + 1);
    EXPECT_FALSE(decoder.FrameComplete());
    // A good frame still decodes afterwards.
    decoder.DecodeReceived(kEraseAnswer.data(), static_cast<uint16_t>(kEraseAnswer.size()));
    EXPECT_TRUE(decoder.FrameComplete());
}

TEST(FrameDecodeState, WrapRestartsStoringAtZero)
{
    // A frame of 253 stored bytes followed by the start of a valid payload: after the wrap the
    // bytes land from position 0, so a frame that ends exactly there decodes.
    CFrameDecoder decoder;
    Bytes stream{SOH};
    stream.insert(stream.end(), 253, 0x55);
    // With its SOH the frame would restart storing by itself and the test would pass without any
    // wrap. Left without it, the bytes 02 42 20 reach position 0 only because the 253 filler bytes
    // wrapped the index, and the CRC is then checked over the bytes since the wrap.
    const Bytes inner = Slice(kEraseAnswer, 1, kEraseAnswer.size()); // without SOH
    stream.insert(stream.end(), inner.begin(), inner.end());
    decoder.DecodeReceived(stream.data(), static_cast<uint16_t>(stream.size()));
    EXPECT_TRUE(decoder.FrameComplete());
    EXPECT_EQ(decoder.Buffer()[0], 0x02);
}
} // namespace
