// The simulated bootloader's request core, driven without I/O.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/Commands.h"
#include "common/Crc16.h"
#include "hexfile/FlashImage.h"
#include "protocol/Frame.h"
#include "sim/BootSim.h"
#include "support/Bytes.h"
#include "support/NamedCases.h"

namespace
{
// Requests are framed by the loader's own encoder, so the simulator's decoder is checked
// against it rather than against itself.
Bytes Frame(Bytes payload)
{
    // The encoder gets a buffer two bytes longer than the payload, the size of a CRC, while the
    // length argument still counts the payload alone.
    payload.resize(payload.size() + 2);
    uint8_t frame[TX_FRAME_SIZE];
    const uint16_t length =
        EncodeFrame(payload.data(), payload.size(), uint16_t(payload.size() - 2), frame, sizeof frame);
    // Zero is taken as the encoder's failure; the test is then marked failed and the frame comes
    // back empty.
    EXPECT_NE(length, 0);
    return Bytes(frame, frame + length);
}

// Builds an Intel HEX record in binary form: data count, address with the high byte first, type,
// data, checksum. The count is a single byte, so the data may hold at most 255 bytes.
Bytes Record(uint8_t type, uint16_t address, const Bytes& data)
{
    Bytes record{uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address & 0xFF), type};
    record.insert(record.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : record)
        sum = uint8_t(sum + b);
    // The checksum brings the sum of the whole record to 0 modulo 256. For Linear(0x1D00) the
    // bytes 02 00 00 04 1D 00 add up to 0x23, so 0xDD follows; a sum of 0 gives 0x100, which the
    // cast turns into 0.
    record.push_back(uint8_t(0x100 - sum));
    return record;
}

// A type 4 record sets the upper 16 bits of the addresses of the data records after it: after
// Linear(0x1D00) a record at 0x0010 means 0x1D000010.
Bytes Linear(uint16_t upper)
{
    return Record(4, 0, {uint8_t(upper >> 8), uint8_t(upper & 0xFF)});
}

// Command code 3 followed by the records end to end; nothing separates them, since each record
// carries its own data count.
Bytes Program(std::initializer_list<Bytes> records)
{
    Bytes payload{3};
    for (const Bytes& r : records)
        payload.insert(payload.end(), r.begin(), r.end());
    return Frame(payload);
}

// Command code 4, then start and length as four bytes each and the CRC as two, all with the low
// byte first: 11 bytes in all. This is the opposite byte order to the addresses inside the
// records.
Bytes Verify(uint32_t start, uint32_t length, uint16_t crc = 0)
{
    Bytes payload{4};
    for (int i = 0; i < 4; ++i)
        payload.push_back(uint8_t(start >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        payload.push_back(uint8_t(length >> (8 * i)));
    payload.push_back(uint8_t(crc & 0xFF));
    payload.push_back(uint8_t(crc >> 8));
    return Frame(payload);
}

// An event copied out of the callback. The answer bytes are copied too, so a list of these can be
// kept and compared after Feed has returned.
struct Seen
{
    SimEventKind kind;
    uint8_t code;
    bool dropped;
    uint8_t copies;
    bool corrupted;
    Bytes answer;
    uint64_t delayNs;

    // Compares member by member, the answer by its bytes and the delay included, so two equal runs
    // agree in timing as well.
    bool operator==(const Seen&) const = default;
};

// Everything the core reported for the bytes fed.
std::vector<Seen> FeedAll(CBootSim& sim, const uint8_t* bytes, size_t n)
{
    std::vector<Seen> seen;
    sim.Feed(bytes, n,
             [&](const SimEvent& e)
             {
                 // An event without an answer has a null pointer and is kept as empty bytes.
                 seen.push_back({e.kind, e.code, e.dropped, e.answerCopies, e.corrupted,
                                 e.answer ? Bytes(e.answer, e.answer + e.answerLength) : Bytes{}, e.delayNs});
             });
    return seen;
}

std::vector<Seen> FeedAll(CBootSim& sim, const Bytes& bytes)
{
    return FeedAll(sim, bytes.data(), bytes.size());
}

// The answer frames that would go on the wire, copies included.
Bytes Wire(const std::vector<Seen>& seen)
{
    Bytes out;
    // An event with 0 copies adds nothing and one with 2 adds its answer twice, so faults show
    // here as they would on the line.
    for (const Seen& s : seen)
        for (int copy = 0; copy < s.copies; ++copy)
            out.insert(out.end(), s.answer.begin(), s.answer.end());
    return out;
}

// Each test gets a new simulator, but the calls of Answer within one test share it: flash, linear
// address and counters carry on from request to request.
class BootSimTest : public ::testing::Test
{
protected:
    Bytes Answer(const Bytes& request) { return Wire(FeedAll(m_sim, request)); }
    // The range is half open, from included and to excluded. With from equal to to nothing is
    // excepted, so (0, 0) asks whether the whole window is erased.
    bool FlashUntouchedExcept(uint32_t from, uint32_t to) const
    {
        const uint8_t* flash = m_sim.Flash();
        for (uint32_t i = 0; i < FLASH_IMAGE_SIZE; ++i)
            if ((i < from || i >= to) && flash[i] != 0xFF)
                return false;
        return true;
    }

    CBootSim m_sim;
};

// ---- One answer frame per command -------------------------------------------------------

struct AnswerCase
{
    const char* name;
    Bytes payload;
    Bytes answer; // empty: no answer
};

class BootSimAnswerTest : public ::testing::TestWithParam<AnswerCase>
{
};

// A request that gets no answer must still be reported as one Request event; only its wire bytes
// are empty. That separates an ignored command from a frame that was never decoded.
TEST_P(BootSimAnswerTest, AnswersWithOneFrame)
{
    CBootSim sim;
    const std::vector<Seen> seen = FeedAll(sim, Frame(GetParam().payload));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, SimEventKind::Request);
    EXPECT_EQ(Wire(seen), GetParam().answer);
}

// An answer is 01, the escaped payload and CRC, then 04. For Erase the payload is 02 and its CRC
// 0x2042 goes out low byte first as 42 20. VerifyErased sends 0x1234 as the CRC yet gets 0x0041
// back, so the answer is computed from the flash and does not echo the request. The short cases
// stop just below a limit: 10 bytes where a verify has 11, and 4 bytes after the code where even
// an empty record has 5.
INSTANTIATE_TEST_SUITE_P(
    Commands, BootSimAnswerTest,
    ::testing::Values(
        // Version 1.0: code and both data bytes need escaping, so does the CRC 0x1001.
        AnswerCase{"Version", {1}, {0x01, 0x10, 0x01, 0x10, 0x01, 0x00, 0x10, 0x01, 0x10, 0x04, 0x04}},
        AnswerCase{"VersionExtraBytesIgnored",
                   {1, 9, 9},
                   {0x01, 0x10, 0x01, 0x10, 0x01, 0x00, 0x10, 0x01, 0x10, 0x04, 0x04}},
        AnswerCase{"Erase", {2}, {0x01, 0x02, 0x42, 0x20, 0x04}},
        AnswerCase{"Program", Concat({{3}, Record(1, 0, {})}), {0x01, 0x03, 0x63, 0x30, 0x04}},
        // CRC of 16 erased bytes is 0x0041.
        AnswerCase{"VerifyErased",
                   {4, 0x00, 0x00, 0x00, 0x9D, 0x10, 0, 0, 0, 0x34, 0x12},
                   {0x01, 0x10, 0x04, 0x41, 0x00, 0x3D, 0xE2, 0x04}},
        AnswerCase{"RunHasNoAnswer", {5}, {}}, AnswerCase{"UnknownCodeZero", {0}, {}},
        AnswerCase{"UnknownCodeSix", {6, 1, 2}, {}}, AnswerCase{"ProgramWithoutRecord", {3}, {}},
        AnswerCase{"ProgramShorterThanARecord", {3, 0, 0, 0, 1}, {}},
        AnswerCase{"VerifyShort", {4, 0, 0, 0, 0x9D, 0x10, 0, 0, 0, 0x34}, {}}),
    CaseName);

// With 2 and 7 as data only the code 01 needs an escape, so the answer is shorter than the one for
// the default version. Its CRC, 0x21B5, goes out as B5 21.
TEST(BootSimVersion, AnswersTheConfiguredVersion)
{
    SimOptions options;
    options.versionMajor = 2;
    options.versionMinor = 7;
    CBootSim sim(options);
    EXPECT_EQ(Wire(FeedAll(sim, Frame({1}))), (Bytes{0x01, 0x10, 0x01, 0x02, 0x07, 0xB5, 0x21, 0x04}));
}

// ---- Programming ------------------------------------------------------------------------

TEST_F(BootSimTest, LinearAddressCarriesAcrossFrames)
{
    // The address record travels alone in the first frame; the data of the second reaches offset
    // 0x10 only if the linear address outlives the frame that set it.
    Answer(Program({Linear(0x1D00)}));
    Answer(Program({Record(0, 0x0010, {0xDE, 0xAD, 0xBE, 0xEF})}));
    EXPECT_EQ(Bytes(m_sim.Flash() + 0x10, m_sim.Flash() + 0x14), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_TRUE(FlashUntouchedExcept(0x10, 0x14));
}

TEST_F(BootSimTest, TopBitClearAddressLandsInTheWindowToo)
{
    // 0x1D000000 with the top bit set is the window base, as in the image build.
    Answer(Program({Linear(0x1D00), Record(0, 0x0000, {1, 2})}));
    EXPECT_EQ(m_sim.Flash()[0], 1);
    EXPECT_EQ(m_sim.Flash()[1], 2);
}

TEST_F(BootSimTest, EraseRestoresFlashAndAddressState)
{
    Answer(Program({Linear(0x1D00), Record(0, 0x0000, {1, 2})}));
    EXPECT_EQ(Answer(Frame({2})), (Bytes{0x01, 0x02, 0x42, 0x20, 0x04}));
    // The two bytes written before the erase must be gone as well, so the whole window is checked.
    EXPECT_TRUE(FlashUntouchedExcept(0, 0));
    // Without this reset, a data record sent after the erase would still be placed by the old
    // linear address.
    EXPECT_EQ(m_sim.Addressing().m_linearPart, 0u);
}

// A 16-byte data record at or across an edge of the window, with the part of the window it is
// expected to fill.
struct OutsideCase
{
    const char* name;
    uint16_t linear;
    uint16_t address;
    uint32_t bytes;
    uint32_t placedFrom; // image offsets expected written (clipped part); equal: none
    uint32_t placedTo;
};

class BootSimOutsideTest : public ::testing::TestWithParam<OutsideCase>
{
};

TEST_P(BootSimOutsideTest, PlacesOnlyWhatLiesInTheWindow)
{
    const OutsideCase& c = GetParam();
    CBootSim sim;
    // The bytes run from 0x20 to 0x2F and so never equal 0xFF: a byte written in the wrong place
    // cannot pass for an erased one.
    Bytes data(c.bytes);
    for (uint32_t i = 0; i < c.bytes; ++i)
        data[i] = uint8_t(i + 0x20);
    // The answer is the same whether all, some or none of the bytes were placed, so only the flash
    // can tell the cases apart.
    EXPECT_EQ(Wire(FeedAll(sim, Program({Linear(c.linear), Record(0, c.address, data)}))),
              (Bytes{0x01, 0x03, 0x63, 0x30, 0x04}));
    const uint8_t* flash = sim.Flash();
    for (uint32_t i = 0; i < FLASH_IMAGE_SIZE; ++i)
    {
        if (i >= c.placedFrom && i < c.placedTo)
            continue;
        ASSERT_EQ(flash[i], 0xFF) << "image offset " << i;
    }
    // Where nothing is placed there is no part to compare, and the skip below would have no
    // meaning.
    if (c.placedTo > c.placedFrom)
    {
        const uint32_t address = (uint32_t(c.linear) << 16 | c.address) | 0x80000000u;
        // How many data bytes fall before the window. For StraddlesStart the address is 0x9CFFFFF8
        // and the base 0x9D000000, so skip is 8 and data bytes 8 to 15 must stand at offsets 0 to
        // 7. For StraddlesEnd skip is 0 and the first eight bytes fill the last eight offsets.
        const uint32_t skip = FLASH_IMAGE_BASE + c.placedFrom - address;
        EXPECT_EQ(Bytes(flash + c.placedFrom, flash + c.placedTo),
                  Bytes(data.begin() + skip, data.begin() + skip + (c.placedTo - c.placedFrom)));
    }
}

// The window runs from 0x9D000000 up to, not including, 0x9D500000. BelowWindow ends exactly where
// it starts and AtWindowEnd begins exactly where it ends, so an edge that is off by one byte shows
// in one of them.
INSTANTIATE_TEST_SUITE_P(Window, BootSimOutsideTest,
                         ::testing::Values(OutsideCase{"BootRegion", 0x1FC0, 0x0000, 16, 0, 0},
                                           OutsideCase{"BelowWindow", 0x1CFF, 0xFFF0, 16, 0, 0},
                                           OutsideCase{"AtWindowEnd", 0x1D50, 0x0000, 16, 0, 0},
                                           OutsideCase{"StraddlesStart", 0x1CFF, 0xFFF8, 16, 0, 8},
                                           OutsideCase{"StraddlesEnd", 0x1D4F, 0xFFF8, 16,
                                                       FLASH_IMAGE_SIZE - 8, FLASH_IMAGE_SIZE}),
                         CaseName);

TEST_F(BootSimTest, ResentFrameLandsWhereTheFirstCopyDid)
{
    // The frame uses the linear address it finds, then changes it: applied again from the
    // changed state, its first record would land 64 KiB higher.
    const Bytes setup = Program({Linear(0x1D00)});
    // From linear address 0x1D00 the first record goes to offset 0x100; the second address record
    // then moves the last one to offset 0x10000.
    const Bytes frame =
        Program({Record(0, 0x0100, {0xA1, 0xA2}), Linear(0x1D01), Record(0, 0x0000, {0xB1, 0xB2})});
    Answer(setup);
    const Bytes firstAnswer = Answer(frame);

    // The reference: a second simulator that gets the frame a single time. The whole flash of both
    // is compared below, so a stray write anywhere in the window is caught.
    CBootSim once;
    FeedAll(once, setup);
    FeedAll(once, frame);

    // Sent two more times after the first, which makes the two resends counted below; each must
    // also repeat the first answer byte for byte.
    EXPECT_EQ(Answer(frame), firstAnswer);
    EXPECT_EQ(Answer(frame), firstAnswer);
    EXPECT_EQ(std::memcmp(m_sim.Flash(), once.Flash(), FLASH_IMAGE_SIZE), 0);
    EXPECT_EQ(m_sim.Flash()[0x100], 0xA1);
    // Offset 0x10100 is where the first record would land if a resend were applied from linear
    // address 0x1D01.
    EXPECT_EQ(m_sim.Flash()[0x10100], 0xFF);
    EXPECT_EQ(m_sim.Flash()[0x10000], 0xB1);
    EXPECT_EQ(m_sim.Counters().programResends, 2u);
    EXPECT_EQ(m_sim.Addressing().m_linearPart, 0x1D010000u);

    // The next, different frame goes on from the state the frame left.
    Answer(Program({Record(0, 0x0004, {0xC1})}));
    // Linear address 0x1D01 plus 0x0004 gives offset 0x10004: the resends left the address state
    // as the first copy had set it.
    EXPECT_EQ(m_sim.Flash()[0x10004], 0xC1);
}

// Only a repeat that directly follows its first copy counts as a resend. With a version request in
// between, the frame is applied anew from linear address 0x1D01, which it set itself, so 0xA1 now
// lands at 0x10000 and not at 0 again.
TEST_F(BootSimTest, SameFrameAfterAnotherCommandIsNotAResend)
{
    Answer(Program({Linear(0x1D00)}));
    const Bytes frame = Program({Record(0, 0x0000, {0xA1}), Linear(0x1D01)});
    Answer(frame);
    Answer(Frame({1}));
    Answer(frame);
    EXPECT_EQ(m_sim.Counters().programResends, 0u);
    EXPECT_EQ(m_sim.Flash()[0x10000], 0xA1);
}

// ---- Verify -----------------------------------------------------------------------------

TEST_F(BootSimTest, VerifyAnswersCrcOfTheProgrammedBytes)
{
    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 1);
    // The 40 bytes go out as two records that meet at 0x0114, which is 0x0100 plus 20, so the
    // verified range also covers the seam between them.
    Answer(Program({Linear(0x1D00), Record(0, 0x0100, Bytes(data.begin(), data.begin() + 20)),
                    Record(0, 0x0114, Bytes(data.begin() + 20, data.end()))}));
    const uint16_t expected = ComputeCrc16(data.data(), uint32_t(data.size()));

    // The loader's own decoder reads the answer, because any byte of the CRC may have been escaped
    // on the wire.
    CFrameDecoder decoder;
    const Bytes answer = Answer(Verify(FLASH_IMAGE_BASE + 0x100, 40, expected));
    decoder.DecodeReceived(answer.data(), uint16_t(answer.size()));
    ASSERT_TRUE(decoder.FrameComplete());
    EXPECT_EQ(decoder.Buffer()[0], CMD_VERIFY);
    // The CRC follows the code with its low byte first.
    EXPECT_EQ(decoder.Buffer()[1] | (decoder.Buffer()[2] << 8), expected);
}

// A flash that verifies only on a later pass: the first K verifies carry a wrong CRC, then the
// true one, whatever range they ask for.
TEST(BootSimFailVerifies, FirstVerifiesAnswerAWrongCrcThenTheTrueOne)
{
    SimOptions options;
    options.failVerifies = 2;
    CBootSim sim(options);
    // Asking the core directly is no verify request: it uses up none of the two failures and is
    // not in the count of four checked at the end.
    const uint16_t erased = sim.FlashCrc(FLASH_IMAGE_BASE, 64);
    std::vector<uint16_t> answered;
    for (int i = 0; i < 4; ++i)
    {
        const std::vector<Seen> seen = FeedAll(sim, Verify(FLASH_IMAGE_BASE, 64, erased));
        ASSERT_EQ(seen.size(), 1u);
        CFrameDecoder decoder;
        decoder.DecodeReceived(seen[0].answer.data(), uint16_t(seen[0].answer.size()));
        ASSERT_TRUE(decoder.FrameComplete());
        answered.push_back(uint16_t(decoder.Buffer()[1] | (decoder.Buffer()[2] << 8)));
    }
    // The wrong CRC is the true one with all its bits inverted, so it can never match by chance.
    const uint16_t wrong = uint16_t(~erased);
    EXPECT_EQ(answered, (std::vector<uint16_t>{wrong, wrong, erased, erased}));
    EXPECT_EQ(sim.Counters().verifyRequests, 4u);
}

// A verify range cut into three runs: erased bytes before the window, bytes from the flash, erased
// bytes after it. Their lengths must add up to length, which the test asserts before it compares.
struct RangeCase
{
    const char* name;
    uint32_t start;
    uint32_t length;
    uint32_t ffBefore;  // erased bytes outside the window before it
    uint32_t flashFrom; // image offsets read from the flash
    uint32_t flashTo;
    uint32_t ffAfter;
};

class BootSimRangeTest : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(BootSimRangeTest, BytesOutsideTheWindowReadErased)
{
    const RangeCase& c = GetParam();
    CBootSim sim;
    uint8_t* flash = sim.MutableFlash();
    // Fills the first and the last 200000 bytes of the window with two different patterns. A read
    // at a wrong offset then changes the CRC, which it would not do on erased flash.
    for (uint32_t i = 0; i < 200000; ++i)
    {
        flash[i] = uint8_t(i * 13 + 5);
        flash[FLASH_IMAGE_SIZE - 1 - i] = uint8_t(i * 11 + 3);
    }
    // Spells out byte by byte what the range should read as and runs the loader's CRC over it, as
    // a check on FlashCrc that shares none of its range handling.
    Bytes expected(c.ffBefore, 0xFF);
    expected.insert(expected.end(), flash + c.flashFrom, flash + c.flashTo);
    expected.insert(expected.end(), c.ffAfter, 0xFF);
    ASSERT_EQ(expected.size(), c.length);
    EXPECT_EQ(sim.FlashCrc(c.start, c.length), ComputeCrc16(expected.data(), uint32_t(expected.size())));
}

// In LongRunBefore the 200000 bytes start 100000 below the base, so half are erased filler and
// half come from offset 0 on. LongRunAfter takes the last 1000 bytes of the window and then 100000
// of filler. PastTheTop runs 0x100 bytes beyond the highest 32-bit address, and all 0x200 of its
// bytes count as erased.
INSTANTIATE_TEST_SUITE_P(
    Ranges, BootSimRangeTest,
    ::testing::Values(RangeCase{"Empty", FLASH_IMAGE_BASE, 0, 0, 0, 0, 0},
                      RangeCase{"Inside", FLASH_IMAGE_BASE + 3, 1000, 0, 3, 1003, 0},
                      RangeCase{"WholeWindow", FLASH_IMAGE_BASE, FLASH_IMAGE_SIZE, 0, 0, FLASH_IMAGE_SIZE, 0},
                      RangeCase{"FewBytesBefore", FLASH_IMAGE_BASE - 4, 8, 4, 0, 4, 0},
                      RangeCase{"LongRunBefore", FLASH_IMAGE_BASE - 100000, 200000, 100000, 0, 100000, 0},
                      RangeCase{"LongRunAfter", FLASH_IMAGE_END - 1000, 101000, 0, FLASH_IMAGE_SIZE - 1000,
                                FLASH_IMAGE_SIZE, 100000},
                      RangeCase{"WhollyBelow", 0x10000000, 70000, 70000, 0, 0, 0},
                      // The address space does not wrap back into the window.
                      RangeCase{"PastTheTop", 0xFFFFFF00, 0x200, 0x200, 0, 0, 0}),
    CaseName);

TEST(BootSimCrc, OwnCrcMatchesTheLoadersForAnyData)
{
    Bytes data(4096);
    uint32_t x = 12345;
    // A linear congruential generator with a fixed start: the data looks random but is the same in
    // every run.
    for (uint8_t& b : data)
        b = uint8_t((x = x * 1103515245 + 12345) >> 16);
    // Length 0 is included: both must then agree on the CRC of no data.
    for (size_t n : {size_t(0), size_t(1), size_t(9), size_t(4096)})
        EXPECT_EQ(SimCrc16Update(0, data.data(), n), ComputeCrc16(data.data(), uint32_t(n))) << n;
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x31C3 is the published check value of CRC-16/XMODEM for "123456789". It ties the result to
    // the standard, so the two implementations cannot pass by sharing a mistake.
    EXPECT_EQ(SimCrc16Update(0, digits, sizeof digits), 0x31C3);
}

// The length covers nearly the whole 32-bit address space, far more than the window. Only the one
// answer is required here; its CRC is not looked at.
TEST(BootSimCrc, AbsurdVerifyLengthIsStillAnswered)
{
    CBootSim sim;
    const std::vector<Seen> seen = FeedAll(sim, Verify(0, 0xFFFFFFFF));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].copies, 1);
}

// ---- Decoding ---------------------------------------------------------------------------

class BootSimStreamTest : public ::testing::Test
{
protected:
    // Noise, a frame with escapes in payload and CRC, noise, two frames back to back.
    Bytes Stream() const
    {
        // The first noise holds 10 04 outside any frame, and neither noise run may cause an event.
        // The record data is made of control bytes, so a cut can fall between an escape and the
        // byte it protects.
        return Concat({{0x55, 0x10, 0x04, 0xAA},
                       Program({Linear(0x1D00), Record(0, 0x0000, {0x01, 0x04, 0x10, 0x10, 0x01})}),
                       {0x00, 0x33},
                       Frame({1}),
                       Verify(FLASH_IMAGE_BASE, 5, 0)});
    }
    std::vector<Seen> Whole()
    {
        CBootSim sim;
        const std::vector<Seen> seen = FeedAll(sim, Stream());
        // One event each for the program, version and verify frames, none for the noise.
        EXPECT_EQ(seen.size(), 3u);
        for (const Seen& s : seen)
            EXPECT_EQ(s.copies, 1);
        return seen;
    }
};

TEST_F(BootSimStreamTest, SplitAtEveryByteGivesTheSameAnswers)
{
    const std::vector<Seen> whole = Whole();
    const Bytes stream = Stream();
    // Both ends are included: at cut 0 and at the full size one of the two calls feeds no bytes at
    // all.
    for (size_t cut = 0; cut <= stream.size(); ++cut)
    {
        // A new simulator for each cut, since flash and address state left by the cut before could
        // change the answers.
        CBootSim sim;
        std::vector<Seen> seen = FeedAll(sim, stream.data(), cut);
        const std::vector<Seen> rest = FeedAll(sim, stream.data() + cut, stream.size() - cut);
        seen.insert(seen.end(), rest.begin(), rest.end());
        ASSERT_EQ(seen, whole) << "cut at " << cut;
    }
}

// Here each Feed call brings a single byte, so all that the decoder knows of a frame has to
// survive from call to call.
TEST_F(BootSimStreamTest, ByteByByteGivesTheSameAnswers)
{
    const std::vector<Seen> whole = Whole();
    const Bytes stream = Stream();
    CBootSim sim;
    std::vector<Seen> seen;
    for (uint8_t b : stream)
    {
        const std::vector<Seen> part = FeedAll(sim, &b, 1);
        seen.insert(seen.end(), part.begin(), part.end());
    }
    EXPECT_EQ(seen, whole);
}

struct DamageCase
{
    const char* name;
    Bytes bytes;
};

class BootSimDamageTest : public ::testing::TestWithParam<DamageCase>
{
};

// After the damage the same simulator gets a good erase request and must answer it, whatever state
// the bad bytes left the decoder in. For RestartedBySoh that state is the middle of an open frame.
TEST_P(BootSimDamageTest, NoAnswerThenTheNextGoodFrameIsAnswered)
{
    CBootSim sim;
    EXPECT_EQ(Wire(FeedAll(sim, GetParam().bytes)), Bytes{});
    EXPECT_EQ(sim.Counters().framesGood, 0u);
    EXPECT_EQ(Wire(FeedAll(sim, Frame({2}))), (Bytes{0x01, 0x02, 0x42, 0x20, 0x04}));
}

// The frame is taken by value, so the caller's bytes stay as they were.
Bytes WithByte(Bytes frame, size_t index, uint8_t value)
{
    frame[index] = value;
    return frame;
}

// The good erase frame is 01 02 42 20 04, and the CRC cases change one byte of it. The version
// request begins 01 10 01, so index 2 is the escaped code, and 02 in its place no longer fits the
// CRC. OnlyCrcBytes carries 00 00, the right CRC for an empty payload, yet without a command code
// it must not count as a good frame.
INSTANTIATE_TEST_SUITE_P(
    Frames, BootSimDamageTest,
    ::testing::Values(DamageCase{"CrcLowWrong", {0x01, 0x02, 0x43, 0x20, 0x04}},
                      DamageCase{"CrcHighWrong", {0x01, 0x02, 0x42, 0x21, 0x04}},
                      DamageCase{"PayloadByteWrong", WithByte(Frame({1}), 2, 0x02)},
                      DamageCase{"OnlyCrcBytes", {0x01, 0x00, 0x00, 0x04}},
                      DamageCase{"EmptyFrame", {0x01, 0x04}},
                      // An escaped EOT does not end the frame; the real end then fails the CRC.
                      DamageCase{"EscapedEot", {0x01, 0x02, 0x10, 0x04, 0x42, 0x20, 0x04}},
                      // A frame cut short by a new SOH is lost; this one is then incomplete.
                      DamageCase{"RestartedBySoh", {0x01, 0x02, 0x42, 0x01, 0x02, 0x42}},
                      DamageCase{"NoSoh", {0x02, 0x42, 0x20, 0x04}},
                      DamageCase{"Overlong", Concat({{0x01}, Bytes(SIM_RX_CAPACITY + 10, 0x55), {0x04}})}),
    CaseName);

TEST(BootSimDecode, EscapedSohInsidePayloadDoesNotRestart)
{
    // Program frame whose record holds 01 04 10: each goes out as DLE + byte.
    CBootSim sim;
    const Bytes frame = Program({Linear(0x1D00), Record(0, 0x0000, {0x01, 0x04, 0x10})});
    // The full answer shows that the frame came through whole; the flash then shows that the
    // escapes were taken off before the data was stored.
    EXPECT_EQ(Wire(FeedAll(sim, frame)), (Bytes{0x01, 0x03, 0x63, 0x30, 0x04}));
    EXPECT_EQ(Bytes(sim.Flash(), sim.Flash() + 3), (Bytes{0x01, 0x04, 0x10}));
}

// ---- Fault injection and timing ---------------------------------------------------------

std::vector<Seen> FaultyRun(uint32_t seed, SimOptions options)
{
    // Sets the seed in this function's own copy, so a caller can run the same options with several
    // seeds.
    options.seed = seed;
    CBootSim sim(options);
    std::vector<Seen> all;
    for (int i = 0; i < 200; ++i)
    {
        // Alternates code 1 and code 2, version and erase. Both are always answered, so an event
        // without a copy can only come from a fault.
        const std::vector<Seen> seen = FeedAll(sim, Frame({uint8_t(1 + i % 2)}));
        all.insert(all.end(), seen.begin(), seen.end());
    }
    return all;
}

TEST(BootSimFaults, SameSeedSameDecisions)
{
    SimOptions options;
    options.dropRequest = 0.2;
    options.dropAnswer = 0.2;
    options.corrupt = 0.3;
    options.duplicate = 0.3;
    const std::vector<Seen> first = FaultyRun(7, options);
    // Same seed and same options must give the same 200 events down to each corrupted byte;
    // another seed must give a different run.
    EXPECT_EQ(FaultyRun(7, options), first);
    EXPECT_NE(FaultyRun(8, options), first);

    size_t dropped = 0, lost = 0, corrupted = 0, doubled = 0;
    for (const Seen& s : first)
    {
        dropped += s.dropped;
        // A dropped request sends no copy either, so it is left out here: this counts only
        // requests that were processed and whose answer was then lost.
        lost += !s.dropped && s.copies == 0;
        corrupted += s.corrupted;
        doubled += s.copies == 2;
    }
    // Each kind of fault happened and none took over.
    for (size_t count : {dropped, lost, corrupted, doubled})
    {
        EXPECT_GT(count, 0u);
        // Of 200 requests no kind of fault may reach 150, which would mean that it hides the
        // others.
        EXPECT_LT(count, 150u);
    }
}

// A probability of 1 makes the fault happen every time, so each block can check its exact effect
// without depending on the seed.
TEST(BootSimFaults, CertainFaults)
{
    const Bytes clean{0x01, 0x02, 0x42, 0x20, 0x04};
    {
        SimOptions options;
        options.dropRequest = 1;
        CBootSim sim(options);
        const std::vector<Seen> seen = FeedAll(sim, Frame({2}));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].dropped);
        EXPECT_EQ(Wire(seen), Bytes{});
        // This counter tells the two kinds of loss apart: the wire is silent in both, but a
        // dropped request leaves it at 0 and a dropped answer brings it to 1.
        EXPECT_EQ(sim.Counters().eraseRequests, 0u); // not processed
    }
    {
        SimOptions options;
        options.dropAnswer = 1;
        CBootSim sim(options);
        EXPECT_EQ(Wire(FeedAll(sim, Frame({2}))), Bytes{});
        EXPECT_EQ(sim.Counters().eraseRequests, 1u); // processed
    }
    {
        SimOptions options;
        options.duplicate = 1;
        CBootSim sim(options);
        EXPECT_EQ(Wire(FeedAll(sim, Frame({2}))), Concat({clean, clean}));
    }
    {
        SimOptions options;
        options.corrupt = 1;
        CBootSim sim(options);
        const Bytes answer = Wire(FeedAll(sim, Frame({2})));
        ASSERT_EQ(answer.size(), clean.size());
        size_t differing = 0;
        for (size_t i = 0; i < clean.size(); ++i)
            differing += answer[i] != clean[i];
        // Corruption changes one byte and keeps the length, so the answer still arrives but
        // differs from the clean one.
        EXPECT_EQ(differing, 1u);
    }
}

struct TimingCase
{
    const char* name;
    SimOptions pacing; // delay, erase time and baud rate
    uint8_t code;
    uint64_t delayNs;
};

class BootSimTimingTest : public ::testing::TestWithParam<TimingCase>
{
};

// Reads the delay that the core reports with the event; nothing sleeps, so the expected times can
// be exact to the nanosecond.
TEST_P(BootSimTimingTest, EarliestAnswerTime)
{
    const TimingCase& c = GetParam();
    CBootSim sim(c.pacing);
    const std::vector<Seen> seen = FeedAll(sim, Frame({c.code}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].delayNs, c.delayNs);
}

// The erase time counts for code 2 alone: with 15 and 900 ms a version request waits 15 ms and an
// erase 915 ms. The last case adds its 2 ms of delay to the line time of 100 bits.
INSTANTIATE_TEST_SUITE_P(
    Pacing, BootSimTimingTest,
    ::testing::Values(TimingCase{"None", {}, 1, 0},
                      TimingCase{"Delay", {.delayMs = 15, .eraseMs = 900}, 1, 15000000},
                      TimingCase{"EraseExtra", {.delayMs = 15, .eraseMs = 900}, 2, 915000000},
                      // 7 request + 11 answer bytes, 10 bits each, at 9600 baud: 18.75 ms.
                      TimingCase{"VersionAt9600", {.baud = 9600}, 1, 18750000},
                      // 5 + 5 bytes at 115200 baud: 868055.55 ns, rounded up.
                      TimingCase{"EraseAt115200", {.delayMs = 2, .baud = 115200}, 2, 2000000 + 868056}),
    CaseName);

} // namespace

namespace
{
TEST(BootSimRobustness, ArbitraryBytesAreCountedNeverOverrun)
{
    // Random bytes, heavy in control bytes and program codes, so frames of every shape end.
    std::mt19937 rng(42);
    // The fixed seed of the generator makes a failure repeatable with the same noise and the same
    // chunk sizes.
    Bytes noise(300000);
    const uint8_t favourites[] = {0x01, 0x04, 0x10, 0x03, 0x04, 0x00, 0xFF};
    // About one byte in three comes from the list, where 0x04 stands twice, so that many frames
    // come to an end; the rest are evenly random.
    for (uint8_t& b : noise)
        b = (rng() % 3 == 0) ? favourites[rng() % sizeof favourites] : uint8_t(rng());
    SimOptions options;
    options.corrupt = 0.5;
    options.duplicate = 0.5;
    CBootSim sim(options);
    uint64_t events = 0;
    size_t position = 0;
    while (position < noise.size())
    {
        // Chunks of 1 to 700 bytes, the last one cut to what is left, so frames break across Feed
        // calls at arbitrary places.
        const size_t n = std::min<size_t>(noise.size() - position, 1 + rng() % 700);
        sim.Feed(noise.data() + position, n,
                 [&](const SimEvent& e)
                 {
                     ++events;
                     EXPECT_LE(e.answerLength, SIM_ANSWER_CAPACITY);
                 });
        position += n;
    }
    const SimCounters& c = sim.Counters();
    EXPECT_EQ(c.bytesIn, noise.size());
    // Each frame that ends is counted under one of the three kinds and reported by one event; a
    // frame lost or reported twice would upset the sum.
    EXPECT_EQ(events, c.framesGood + c.framesBad + c.framesOverlong);
    // Guards the test itself: had no frame ended in the noise, the sums above would hold
    // trivially.
    EXPECT_GT(c.framesBad, 0u);
}
} // namespace
