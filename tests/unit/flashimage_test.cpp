#include "common/Crc16.h"
#include "harness/HexWriter.h"
#include "hexfile/FlashImage.h"
#include "hexfile/HexSource.h"
#include "hexfile/RecordAddressing.h"
#include "support/Bytes.h"
#include "support/HexTempFile.h"
#include "support/NamedCases.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The newline ends the record, so results can be joined with + into the text of a whole file. With
// the default empty data the byte count is zero, which kEofLine and the zero-count cases rely on.
std::string Line(unsigned type, unsigned address, const std::string& data = {})
{
    return HexRecordLine(type, address, data) + "\n";
}
// The value is the upper 16 address bits, high byte first: Ela(0x1D00) carries 1D 00, and a data
// record with offset 0x10 after it lands at 0x1D000010. Building the string from a list of two
// chars keeps a zero byte, which a C string literal would end at.
std::string Ela(unsigned upper)
{
    return Line(4, 0, std::string{char(upper >> 8), char(upper)});
}
// A segment value counts in units of 16 bytes, so Esa(0x0001) adds 0x10 to later offsets. It also
// clears the linear part, which is why data after it falls outside the window.
std::string Esa(unsigned segment)
{
    return Line(2, 0, std::string{char(segment >> 8), char(segment)});
}
const std::string kEofLine = Line(1, 0);
// Each marker has its own high nibble, so a byte in the wrong place in a failure message shows
// which record it came from.
const std::string A = "\xA0\xA1\xA2\xA3";
const std::string B = "\xB0\xB1\xB2\xB3";
const std::string C = "\xC0\xC1\xC2\xC3";
const std::string S16 = "0123456789ABCDEF";

// Conversion to an unsigned byte is modulo 256, so '\xA0' becomes 0xA0 even where char is signed.
Bytes Of(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}
// 0xFF is what an image byte holds when no record covers it, so this spells out the gaps and
// padding inside an expected range.
Bytes Ff(size_t n)
{
    return Bytes(n, 0xFF);
}
struct BuildResult
{
    // Zero differs from FLASH_IMAGE_BASE, so a build that failed to write the start would be
    // noticed even when it reports no range.
    uint32_t start = 0;
    uint32_t length = 0;
    uint16_t crc = 0;
    // The return value of BuildFlashImage, kept apart from the CRC written through the reference
    // so that a test can require the two to agree.
    uint16_t returned = 0;
    bool valid = false;
};

BuildResult Build(CHexSource& source, CFlashImage& image)
{
    BuildResult r;
    r.returned = source.BuildFlashImage(image, r.start, r.length, r.crc);
    // Read after the build because it describes the latest one; read earlier, it would report on
    // the build before.
    r.valid = source.LastBuildValid();
    return r;
}

// Every image byte outside [offset, offset + length) must be 0xFF.
bool RestIsErased(const uint8_t* image, uint32_t offset, uint32_t length)
{
    // The caller must keep offset + length within FLASH_IMAGE_SIZE, or the second scan would begin
    // past its own end pointer. An empty range at offset 0 makes the second scan cover the whole
    // image.
    auto erased = [](uint8_t b) { return b == 0xFF; };
    return std::all_of(image, image + offset, erased) &&
           std::all_of(image + offset + length, image + FLASH_IMAGE_SIZE, erased);
}

// ---- Builds from files -------------------------------------------------------------------

struct ImageCase
{
    const char* name;
    std::string content;
    // When false, the row expects the start to be FLASH_IMAGE_BASE, with length and CRC both zero
    // and the whole image erased.
    bool valid;
    // A device address with the top bit set, also for files that use 0x1D000000: both forms of the
    // address lead to the same place in the image.
    uint32_t start;
    Bytes range; // the image bytes of the reported range
};
class BuildFlashImageTest : public ::testing::TestWithParam<ImageCase>
{
};

TEST_P(BuildFlashImageTest, LaysOutRangeAndCrc)
{
    const ImageCase& c = GetParam();
    CHexTempFile file(c.content);
    CHexSource source;
    ASSERT_TRUE(source.LoadFile(file.Path()));

    // Dirty the image first: a build must depend on nothing an earlier one left.
    CFlashImage image;
    const Bytes dirt(FLASH_IMAGE_SIZE, 0x5A);
    image.Write(0, dirt.data(), FLASH_IMAGE_SIZE);
    // The image is full of 0x5A at this point, so a stale byte surviving the build breaks either
    // the range comparison or RestIsErased.
    const BuildResult first = Build(source, image);
    ASSERT_EQ(first.valid, c.valid);
    EXPECT_EQ(first.start, c.start);
    // Fatal on a mismatch, because the length is used below to slice the image and to bound the
    // scan for erased bytes.
    ASSERT_EQ(first.length, c.range.size());
    EXPECT_EQ(first.start % 4, 0u);
    // The CRC covers the whole reported range, including the 0xFF bytes in gaps and padding, not
    // only the bytes that records delivered.
    EXPECT_EQ(first.crc, c.valid ? ComputeCrc16(c.range.data(), uint32_t(c.range.size())) : 0);
    EXPECT_EQ(first.returned, first.crc);

    const uint32_t offset = first.start - FLASH_IMAGE_BASE;
    EXPECT_EQ(Bytes(image.Bytes() + offset, image.Bytes() + offset + first.length), c.range);
    EXPECT_TRUE(RestIsErased(image.Bytes(), offset, first.length));

    // No reload or rewind comes between the two builds, so equal results show that a build returns
    // to the start of the file by itself and does not add to the earlier range.
    const BuildResult second = Build(source, image);
    EXPECT_EQ(second.start, first.start);
    EXPECT_EQ(second.length, first.length);
    EXPECT_EQ(second.crc, first.crc);
}

// Each row gives the file text, the validity, the start and the exact bytes of the range. Rows
// that expect data to be ignored also place a good record or expect no range at all, so an ignored
// record that still moved the bounds would change the start or the length.
std::vector<ImageCase> MakeImageCases()
{
    // Starts are rounded down to a multiple of four: data at base + 1 gives a range that begins at
    // base with one 0xFF byte, and a zero-count record at offset 0x11 gives base + 0x10.
    const uint32_t base = FLASH_IMAGE_BASE;
    // The expected lengths follow one rule for the end: add the end's remainder modulo four, then
    // clamp to the window. Five bytes at offset 1 end at 6, and 6 + 2 = 8. Four bytes there end at
    // 5, and 5 + 1 = 6, so the length need not be a multiple of four. A 255-byte record ends at
    // 255, and 255 + 3 = 258. Three bytes at FLASH_IMAGE_END - 4 would pass the window, so their
    // range stops at four bytes.
    const std::string five = "\x11\x22\x33\x44\x55";
    // Eight different values show which half survives clipping. At 0x1CFFFFFC the first four fall
    // before the window and E4 to E7 remain; at 0x1D4FFFFC the last four fall past it and E0 to E3
    // remain.
    const std::string eight = "\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7";
    // In the rows with an end-of-file or start address record mid-file, reading goes on but the
    // address parts are cleared. The B record that follows at offset 0x10 then resolves to
    // 0x80000010, outside the window, until a new Ela brings data back. Start address data
    // contains zero bytes, so those strings are built with an explicit length of 4; without it
    // they would end at the first zero.
    return {
        {"LinearAddressAnd16Bytes", Ela(0x1D00) + Line(0, 0, S16) + kEofLine, true, base, Of(S16)},
        {"LinearAddressWithTopBit", Ela(0x9D00) + Line(0, 0, S16) + kEofLine, true, base, Of(S16)},
        {"FiveBytesAtBasePlusOne", Ela(0x1D00) + Line(0, 1, five), true, base,
         Concat({Ff(1), Of(five), Ff(2)})},
        {"FourBytesAtBasePlusOne", Ela(0x1D00) + Line(0, 1, A), true, base, Concat({Ff(1), Of(A), Ff(1)})},
        {"BootRegionIgnored",
         Ela(0x1FC0) + Line(0, 0, B) + Ela(0x9FC0) + Line(0, 0x10, C) + Ela(0x1D00) + Line(0, 0, A) +
             Ela(0xFFFF) + Line(0, 0xFFF0, B),
         true, base, Of(A)},
        {"OverlapLaterWins", Ela(0x1D00) + Line(0, 0, eight) + Line(0, 6, B), true, base,
         Concat({Of(eight.substr(0, 6)), Of(B), Ff(2)})},
        {"ByteCountZeroMovesBounds", Ela(0x1D00) + Line(0, 0x10) + Line(0, 0x20, A), true, base + 0x10,
         Concat({Ff(0x10), Of(A)})},
        {"OnlyByteCountZero", Ela(0x1D00) + Line(0, 0x11), true, base + 0x10, Ff(2)},
        {"EndOfFileMidFileDoesNotStop",
         Ela(0x1D00) + Line(0, 0, A) + kEofLine + Line(0, 0x10, B) + Ela(0x1D00) + Line(0, 0x20, C), true,
         base, Concat({Of(A), Ff(0x1C), Of(C)})},
        {"StartAddressRecordsClearParts",
         Ela(0x1D00) + Line(0, 0, A) + Line(3, 0, std::string("\0\0\x01\0", 4)) + Line(0, 0x10, B) +
             Ela(0x1D00) + Line(0, 0x20, C) + Line(5, 0, std::string("\x9D\0\0\0", 4)) + Line(0, 0x30, B),
         true, base, Concat({Of(A), Ff(0x1C), Of(C)})},
        {"SegmentRecordClearsLinear", Ela(0x1D00) + Line(0, 0, A) + Esa(0x0001) + Line(0, 0x10, B), true,
         base, Of(A)},
        // Lines that are not records are skipped, as the program step skips them.
        {"BlankLineSkipped", Ela(0x1D00) + Line(0, 0, A) + "\n" + Line(0, 0x10, B), true, base,
         Concat({Of(A), Ff(12), Of(B)})},
        {"NoColonSkipped", Ela(0x1D00) + Line(0, 0, A) + "; comment\n:\n" + Line(0, 0x10, B), true, base,
         Concat({Of(A), Ff(12), Of(B)})},
        {"WrongChecksumCopied", Ela(0x1D00) + ":04000000A0A1A2A300\n", true, base, Of(A)},
        {"LongRecordPlacedWhole",
         Ela(0x1D00) + Line(0, 0, A) + Line(0, 0x100, std::string(130, '\x77')) + Line(0, 0x400, B), true,
         base, Concat({Of(A), Ff(0xFC), Bytes(130, 0x77), Ff(0x27E), Of(B)})},
        {"LongestRecordPlacedWhole", Ela(0x1D00) + Line(0, 0, std::string(255, '\x5A')), true, base,
         Concat({Bytes(255, 0x5A), Ff(3)})},
        {"CrLfLines", ":020000041D00DD\r\n:04000000A0A1A2A37A\r\n:00000001FF\r\n", true, base, Of(A)},
        // Clipping and range limits at the window edges.
        {"ClippedAtWindowStart", Ela(0x1CFF) + Line(0, 0xFFFC, eight), true, base, Of(eight.substr(4))},
        {"ClippedAtWindowEnd", Ela(0x1D4F) + Line(0, 0xFFFC, eight), true, FLASH_IMAGE_END - 4,
         Of(eight.substr(0, 4))},
        {"WhollyOutsideIgnored",
         Ela(0x1CFF) + Line(0, 0xFFF0, B) + Ela(0x1D50) + Line(0, 0, C) + Ela(0x1D00) + Line(0, 0x40, A),
         true, base + 0x40, Of(A)},
        {"EndRulePastWindowClamped", Ela(0x1D4F) + Line(0, 0xFFFC, "\x01\x02\x03"), true, FLASH_IMAGE_END - 4,
         Concat({Of("\x01\x02\x03"), Ff(1)})},
        // Records the line does not fully deliver are ignored and leave the address state alone.
        {"TruncatedDataIgnored", Ela(0x1D00) + ":10000000A0A1A2A3\n" + Line(0, 0x20, A), true, base + 0x20,
         Of(A)},
        {"TruncatedLinearIgnored", Ela(0x1D00) + ":020000041D\n" + Line(0, 0, A), true, base, Of(A)},
        {"TruncatedHeaderIgnored", Ela(0x1D00) + ":0400\n" + Line(0, 0, A), true, base, Of(A)},
        // Nothing placed: no range.
        {"NoDataRecord", Ela(0x1D00) + kEofLine, false, base, {}},
        {"EmptyFile", "", false, base, {}},
        {"AllDataOutside", Ela(0x1D50) + Line(0, 0, A) + Line(0, 0x10, B) + kEofLine, false, base, {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, BuildFlashImageTest, ::testing::ValuesIn(MakeImageCases()), CaseName);

TEST(BuildFlashImage, WithoutFileReportsNoRange)
{
    CHexSource source;
    CFlashImage image;
    const BuildResult r = Build(source, image);
    EXPECT_FALSE(r.valid);
    // BuildResult starts with zero here, so this shows that the build writes the start even with
    // nothing to place.
    EXPECT_EQ(r.start, FLASH_IMAGE_BASE);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(r.crc, 0);
    EXPECT_EQ(r.returned, 0);
}

TEST(BuildFlashImage, FailedReloadInvalidatesAnEarlierGoodBuild)
{
    CHexTempFile file(Ela(0x1D00) + Line(0, 0, A));
    CHexSource source;
    ASSERT_TRUE(source.LoadFile(file.Path()));
    CFlashImage image;
    ASSERT_TRUE(Build(source, image).valid);
    // The failed load must also drop the file that was loaded before. Otherwise the next build
    // would quietly report the old firmware as valid.
    ASSERT_FALSE(source.LoadFile(file.Path() + ".missing"));
    const BuildResult r = Build(source, image);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.length, 0u);
}

TEST(BuildFlashImage, StartsFromTheFirstLineAfterPartialReads)
{
    const Bytes firmware = Of(std::string(200, '\x3C') + S16);
    CHexTempFile file(WriteIntelHex(firmware.data(), firmware.size(), 0x1D000000));
    CHexSource source;
    ASSERT_TRUE(source.LoadFile(file.Path()));
    CFlashImage image;
    const BuildResult fresh = Build(source, image);
    ASSERT_TRUE(source.Rewind());
    uint8_t record[496];
    ASSERT_GT(source.ReadNextRecord(record), 0);
    ASSERT_GT(source.ReadNextRecord(record), 0);
    const BuildResult again = Build(source, image);
    EXPECT_EQ(again.crc, fresh.crc);
    EXPECT_EQ(again.length, firmware.size());
}

// ---- Record addressing -------------------------------------------------------------------

// Where a data record's bytes go.
struct ExpectedPlacement
{
    uint32_t address;
    uint32_t count;
    // The number of data bytes cut off in front of the window. The 4 stands for the record header:
    // byte count, two address bytes and type.
    uint32_t dataSkip; // placement.data - (record + 4)
    bool clipped;
};

struct ApplyCase
{
    const char* name;
    uint32_t linearPart;
    // Decoded bytes in file order: count, address high, address low, type, data, checksum. The
    // checksums here are mostly plain zeros, since Apply is expected to place data without
    // verifying them.
    Bytes record;
    // The number of bytes the line delivered, which may be less than the count byte promises; that
    // difference is what the Truncated rows test.
    uint32_t length; // passed to Apply
    RecordEffect effect;
    ExpectedPlacement placement; // for Data only
};
class RecordAddressingTest : public ::testing::TestWithParam<ApplyCase>
{
};

TEST_P(RecordAddressingTest, PlacesOrIgnores)
{
    const ApplyCase& c = GetParam();
    CRecordAddressing addressing;
    addressing.m_linearPart = c.linearPart;
    // A nonzero segment part in every row shows that both parts enter the sum, and gives the check
    // below something to find if an ignored record cleared it.
    addressing.m_segmentPart = 0x120;
    DataPlacement placement;
    ASSERT_EQ(addressing.Apply(c.record.data(), c.length, placement), c.effect);
    if (c.effect == RecordEffect::Data)
    {
        EXPECT_EQ(placement.address, c.placement.address);
        EXPECT_EQ(placement.imageOffset, c.placement.address - FLASH_IMAGE_BASE);
        EXPECT_EQ(placement.count, c.placement.count);
        // The placement points into the record rather than at a copy, so the record's bytes must
        // outlive any use of the placement.
        EXPECT_EQ(placement.data, c.record.data() + 4 + c.placement.dataSkip);
        EXPECT_EQ(placement.clipped, c.placement.clipped);
    }
    // Other, Segment and Linear are the effects that change the address parts. After Data,
    // Truncated, OutsideWindow and BootRegion, both must be as they were, or one ignored line
    // would shift everything that follows.
    if (c.effect != RecordEffect::Other && c.effect != RecordEffect::Segment &&
        c.effect != RecordEffect::Linear)
    {
        EXPECT_EQ(addressing.m_linearPart, c.linearPart); // state unchanged
        EXPECT_EQ(addressing.m_segmentPart, 0x120u);
    }
}

std::vector<ApplyCase> MakeApplyCases()
{
    using enum RecordEffect;
    // Eight data bytes that end 4 bytes into the next 64 KiB part once the segment part is
    // added: they straddle either window edge.
    const Bytes eightAtFedc = {8, 0xFE, 0xDC, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0};
    // InWindow gives 0x1D000000 + 0x10 + 0x120 = 0x1D000130, which becomes 0x9D000130 with the top
    // bit set. The window end is exclusive, so even a zero-count record at 0x9D500000 is outside.
    // Data needs the four header bytes plus its count: with a count of 4, length 7 is Truncated
    // and length 8 is enough, the checksum not being required. Address records need six bytes, so
    // five are too few.
    return {
        // Segment part 0x120 is added to every data address below.
        {"InWindow", 0x1D000000, {2, 0x00, 0x10, 0, 1, 2, 0}, 7, Data, {0x9D000130, 2, 0, false}},
        {"TopBitSetInLinear", 0x9D000000, {2, 0x00, 0x10, 0, 1, 2, 0}, 7, Data, {0x9D000130, 2, 0, false}},
        {"ClippedLow", 0x1CFF0000, eightAtFedc, 13, Data, {0x9D000000, 4, 4, true}},
        {"ClippedHigh", 0x1D4F0000, eightAtFedc, 13, Data, {0x9D4FFFFC, 4, 0, true}},
        {"ZeroCountInWindow", 0x1D000000, {0, 0x00, 0x00, 0, 0}, 5, Data, {0x9D000120, 0, 0, false}},
        {"ZeroCountAtWindowEnd", 0x1D4F0000, {0, 0xFE, 0xE0, 0, 0}, 5, OutsideWindow, {}},
        {"BelowWindow", 0x1CFF0000, {4, 0xFE, 0xDC, 0, 1, 2, 3, 4, 0}, 9, OutsideWindow, {}},
        {"AboveWindow", 0x1D500000, {4, 0x00, 0x00, 0, 1, 2, 3, 4, 0}, 9, OutsideWindow, {}},
        {"BootRegion", 0x1FC00000, {4, 0x00, 0x00, 0, 1, 2, 3, 4, 0}, 9, BootRegion, {}},
        {"BootRegionTopOfMemory", 0xFFFF0000, {4, 0x00, 0x00, 0, 1, 2, 3, 4, 0}, 9, BootRegion, {}},
        {"DataShortOfCount", 0x1D000000, {4, 0x00, 0x00, 0, 1, 2, 3}, 7, Truncated, {}},
        {"DataWithoutChecksumIsEnough",
         0x1D000000,
         {4, 0x00, 0x00, 0, 1, 2, 3, 4},
         8,
         Data,
         {0x9D000120, 4, 0, false}},
        {"LinearWithoutValue", 0x1D000000, {2, 0, 0, 4, 0x1D}, 5, Truncated, {}},
        {"SegmentWithoutValue", 0x1D000000, {2, 0, 0, 2}, 4, Truncated, {}},
        {"HeaderShort", 0x1D000000, {0, 0, 0}, 3, Truncated, {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, RecordAddressingTest, ::testing::ValuesIn(MakeApplyCases()), CaseName);

TEST(RecordAddressing, AddressRecordsSetOnePartAndClearTheOther)
{
    CRecordAddressing addressing;
    DataPlacement placement;
    const uint8_t linear[] = {2, 0, 0, 4, 0x9D, 0x00, 0x5F};
    const uint8_t segment[] = {2, 0, 0, 2, 0x12, 0x34, 0xB6};
    const uint8_t start[] = {4, 0, 0, 5, 0x9D, 0, 0, 0, 0x5A};

    ASSERT_EQ(addressing.Apply(segment, sizeof segment, placement), RecordEffect::Segment);
    // The segment value is shifted left by four bits: 0x1234 becomes 0x12340.
    EXPECT_EQ(addressing.m_segmentPart, 0x12340u);
    ASSERT_EQ(addressing.Apply(linear, sizeof linear, placement), RecordEffect::Linear);
    EXPECT_EQ(addressing.m_linearPart, 0x9D000000u);
    EXPECT_EQ(addressing.m_segmentPart, 0u);
    ASSERT_EQ(addressing.Apply(segment, sizeof segment, placement), RecordEffect::Segment);
    EXPECT_EQ(addressing.m_linearPart, 0u);
    // Set by hand because the segment record has just cleared it; now both parts are nonzero and
    // the start address record has to clear both.
    addressing.m_linearPart = 0x1D000000;
    ASSERT_EQ(addressing.Apply(start, sizeof start, placement), RecordEffect::Other);
    EXPECT_EQ(addressing.m_linearPart, 0u);
    EXPECT_EQ(addressing.m_segmentPart, 0u);

    const uint8_t data[] = {0, 0xFF, 0xFF, 0};
    addressing.m_linearPart = 0xFFFF0000; // the sum wraps in 32 bits, then takes the top bit
    addressing.m_segmentPart = 0x10;
    // 0xFFFF0000 + 0x10 + 0xFFFF is 0x10000000F; 32 bits keep 0x0000000F, and the top bit makes it
    // 0x8000000F. DataAddress is given no length, so the caller must already have made sure that
    // the header bytes exist.
    EXPECT_EQ(addressing.DataAddress(data), 0x8000000Fu);
}

struct ChecksumCase
{
    const char* name;
    Bytes record;
    bool ok;
};
class RecordChecksumTest : public ::testing::TestWithParam<ChecksumCase>
{
};

TEST_P(RecordChecksumTest, Checks)
{
    const ChecksumCase& c = GetParam();
    EXPECT_EQ(RecordChecksumOk(c.record.data(), uint32_t(c.record.size())), c.ok);
}

// Two conditions must hold: the length is the count plus five, and all bytes sum to zero modulo
// 256. EndOfFile sums to 0x01 + 0xFF = 0x100 and passes. LongerThanCount and ShorterThanCount also
// sum to 0x100, so only the length check can reject them.
INSTANTIATE_TEST_SUITE_P(Table, RecordChecksumTest,
                         ::testing::Values(ChecksumCase{"EndOfFile", {0, 0, 0, 1, 0xFF}, true},
                                           ChecksumCase{"StartAddress", {4, 0, 0, 5, 0, 0, 0, 0, 0xF7}, true},
                                           ChecksumCase{"WrongSum", {4, 0, 0, 5, 0, 0, 0, 0, 0xF8}, false},
                                           ChecksumCase{"LongerThanCount", {0, 0, 0, 1, 0xFF, 0x00}, false},
                                           ChecksumCase{"ShorterThanCount", {1, 0, 0, 0, 0xFF}, false},
                                           ChecksumCase{"NoChecksumByte", {0, 0, 0, 0}, false}),
                         CaseName);

// ---- The writer and the sample firmware, read back through the build --------------------

struct WriterCase
{
    const char* name;
    uint32_t address;
    size_t size;
    unsigned recordBytes;
    bool crlf;
};
class HexWriterTest : public ::testing::TestWithParam<WriterCase>
{
};

TEST_P(HexWriterTest, RoundTripsThroughTheImageBuild)
{
    const WriterCase& c = GetParam();
    const Bytes firmware = MakeSampleFirmware(c.size, c.recordBytes);
    const std::string text =
        WriteIntelHex(firmware.data(), firmware.size(), c.address, c.recordBytes, c.crlf);

    // Each line: a good record, no record crossing 64 KiB, line ends as asked.
    std::istringstream lines(text);
    std::string line;
    std::string last;
    unsigned linear = 0;
    size_t dataBytes = 0;
    while (std::getline(lines, line))
    {
        // getline removes the newline but leaves a carriage return, so its presence has to match
        // the requested line ending on every line, the last included.
        ASSERT_EQ(!line.empty() && line.back() == '\r', c.crlf);
        if (c.crlf)
            line.pop_back();
        last = line;
        // The longest possible record is 255 data bytes plus five others, 260 in all, so 300
        // leaves room.
        uint8_t record[300];
        const uint16_t n = DecodeHexPairs(line.c_str() + 1, record, sizeof record);
        // Checked here because the image build copies data even when the checksum is wrong; the
        // round trip alone would not reveal a bad one.
        ASSERT_TRUE(RecordChecksumOk(record, n)) << line;
        if (record[3] == 4)
            linear = unsigned(record[4]) << 8 | record[5];
        if (record[3] == 0)
        {
            // The count field is a single byte, so a larger request can never yield more than 255
            // data bytes in one record.
            ASSERT_LE(record[0], std::min(c.recordBytes, 255u));
            // Ending exactly at 0x10000 is allowed: the last byte is then at 0xFFFF, still inside
            // the same 64 KiB part.
            ASSERT_LE(((record[1] << 8) | record[2]) + record[0], 0x10000);
            // The address plus the bytes seen so far is where this record must start, so its upper
            // half must already have been announced by a type 4 record.
            ASSERT_EQ(linear, (c.address + dataBytes) >> 16) << "missing extended linear address";
            dataBytes += record[0];
        }
    }
    EXPECT_EQ(dataBytes, firmware.size());
    EXPECT_EQ(last, ":00000001FF");

    CHexTempFile file(text);
    CHexSource source;
    ASSERT_TRUE(source.LoadFile(file.Path()));
    CFlashImage image;
    const BuildResult r = Build(source, image);
    ASSERT_TRUE(r.valid);
    const uint32_t deviceAddress = c.address | 0x80000000u;
    // For 0x9D0FFFF3 the range starts at 0x9D0FFFF0, while the firmware is compared from its own
    // unaligned address below.
    EXPECT_EQ(r.start, deviceAddress & ~3u);
    const uint8_t* placed = image.Bytes() + (deviceAddress - FLASH_IMAGE_BASE);
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), placed));
}

// CrLfAcross64KiB touches three 64 KiB parts: 8 bytes up to 0x1D010000, a full 0x10000, then 8
// more. In OddRecordsUnaligned the first 13 bytes end exactly on a boundary, since 0xFFF3 + 13 =
// 0x10000, so the next record needs a new linear address.
INSTANTIATE_TEST_SUITE_P(Table, HexWriterTest,
                         ::testing::Values(WriterCase{"Lf16", 0x1D000000, 4096, 16, false},
                                           WriterCase{"CrLfAcross64KiB", 0x1D00FFF8, 0x10010, 16, true},
                                           WriterCase{"OddRecordsUnaligned", 0x9D0FFFF3, 1000, 13, false},
                                           WriterCase{"Records121BytesCrLf", 0x1D000000, 5000, 121, true}),
                         CaseName);

TEST(SampleFirmware, BuildsOne8KiBRangeOfGoodRecords)
{
    const std::string path = std::string(TOVIK_EXAMPLES_DIR) + "/sample-firmware.hex";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::string line;
    while (std::getline(in, line))
    {
        uint8_t record[300];
        // Reading index 0 of an empty std::string gives a null character, so a blank line fails
        // here instead of reading out of bounds.
        ASSERT_EQ(line[0], ':');
        // The nested call fills record while the arguments are evaluated, before RecordChecksumOk
        // runs and reads it.
        ASSERT_TRUE(RecordChecksumOk(record, DecodeHexPairs(line.c_str() + 1, record, sizeof record)))
            << line;
    }

    CHexSource source;
    ASSERT_TRUE(source.LoadFile(path));
    CFlashImage image;
    const BuildResult r = Build(source, image);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.start, FLASH_IMAGE_BASE);
    EXPECT_EQ(r.length, 8192u);
}

} // namespace
