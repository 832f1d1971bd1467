#include "hexfile/HexSource.h"
#include "support/HexTempFile.h"
#include "support/NamedCases.h"
#include "support/TempFiles.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
// None of the expected records holds this value as a decoded byte, so finding it after a call
// means the place was not written.
constexpr uint8_t UNTOUCHED = 0xEE;

// ---- DecodeHexPairs ----------------------------------------------------------------------

struct DecodeCase
{
    const char* name;
    const char* text;
    uint32_t capacity;
    // Counts the pairs passed over as well as those stored, so "G1" gives 1 although its byte
    // keeps the marker.
    uint16_t pairs;
    Bytes bytes; // destination after the call, starting from UNTOUCHED everywhere
};
class DecodeHexPairsTest : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(DecodeHexPairsTest, DecodesByThePairRule)
{
    const DecodeCase& c = GetParam();
    // In most rows the capacity passed is far above the real size, 496 against 9 + 4 = 13 for the
    // first row. A new row must therefore list a byte for each pair in its text, or give a
    // capacity that fits.
    Bytes destination(c.bytes.size() + 4, UNTOUCHED); // bytes past the expectation must stay untouched
    EXPECT_EQ(DecodeHexPairs(c.text, destination.data(), c.capacity), c.pairs);
    Bytes expected = c.bytes;
    expected.resize(destination.size(), UNTOUCHED);
    EXPECT_EQ(destination, expected);
}

// A pair is two characters. A hex digit followed by a non-digit stores the first digit's value
// alone, so "ABC\n" gives 0xAB and then 0x0C. A non-digit in first place stores nothing but still
// moves the destination on by one. A last character without a partner is dropped and not counted,
// which is why the line feed after 18 digits does not make a tenth pair.
const DecodeCase kDecodeCases[] = {
    {"StartAddressRecord",
     "0400000500000000F7\n",
     496,
     9,
     {0x04, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0xF7}},
    {"EndOfFileRecord", "00000001FF\n", 496, 5, {0x00, 0x00, 0x00, 0x01, 0xFF}},
    {"OddDigitsPairWithLineFeed", "ABC\n", 496, 2, {0xAB, 0x0C}},
    {"DigitThenNonDigit", "1G2H", 496, 2, {0x01, 0x02}},
    {"NonDigitFirstStoresNothingButCounts", "G1", 496, 1, {UNTOUCHED}},
    {"SignAndSpaceStoreNothing", "+1 2", 496, 2, {UNTOUCHED, UNTOUCHED}},
    {"LowerCase", "abcdef", 496, 3, {0xAB, 0xCD, 0xEF}},
    {"MixedCase", "aBcD", 496, 2, {0xAB, 0xCD}},
    {"Empty", "", 496, 0, {}},
    {"SingleDigitBeforeNul", "0", 496, 0, {}},
    {"LineFeedOnly", "\n", 496, 0, {}},
    {"CapacityStopsWriting", "0102030405", 2, 2, {0x01, 0x02}},
    {"ZeroCapacity", "0102", 0, 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, DecodeHexPairsTest, ::testing::ValuesIn(kDecodeCases), CaseName);

TEST(DecodeHexPairs, NullArgumentsDecodeNothing)
{
    uint8_t byte = UNTOUCHED;
    EXPECT_EQ(DecodeHexPairs(nullptr, &byte, 1), 0);
    EXPECT_EQ(DecodeHexPairs("01", nullptr, 1), 0);
    EXPECT_EQ(byte, UNTOUCHED);
}

// ---- Reading records from files ----------------------------------------------------------

struct ReadCase
{
    const char* name;
    std::string content;
    // Counted while loading, blank lines included, whereas linesRead leaves out lines that hold no
    // record: a blank line before the end record gives 2 here and 1 there.
    uint32_t totalLines;
    std::vector<Bytes> reads; // one entry per call (empty: returned 0); then a call returns 0
    uint32_t linesRead;       // after all calls
};
const Bytes kEof = {0x00, 0x00, 0x00, 0x01, 0xFF};
const Bytes kData = {0x02, 0x00, 0x10, 0x00, 0xAB, 0xCD, 0x76};
const Bytes kNone = {};

class ReadNextRecordTest : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ReadNextRecordTest, DeliversLinesInOrder)
{
    const ReadCase& c = GetParam();
    CHexTempFile file(c.content);
    CHexSource source;
    ASSERT_TRUE(source.LoadFile(file.Path()));
    EXPECT_TRUE(source.IsLoaded());
    EXPECT_EQ(source.TotalLines(), c.totalLines);
    ASSERT_TRUE(source.Rewind());

    for (size_t i = 0; i < c.reads.size(); ++i)
    {
        Bytes destination(496 + 1, UNTOUCHED);
        const uint16_t n = source.ReadNextRecord(destination.data());
        ASSERT_EQ(n, c.reads[i].size()) << "read " << i;
        destination.resize(n);
        EXPECT_EQ(destination, c.reads[i]) << "read " << i;
    }
    uint8_t spare[496];
    EXPECT_EQ(source.ReadNextRecord(spare), 0);
    EXPECT_EQ(source.LinesRead(), c.linesRead);
}

std::vector<ReadCase> MakeReadCases()
{
    const std::string data = ":02001000ABCD76";
    const std::string eof = ":00000001FF";
    return {
        {"LineFeeds", data + "\n" + eof + "\n", 2, {kData, kEof}, 2},
        {"NoFinalLineFeed", data + "\n" + eof, 2, {kData, kEof}, 2},
        {"CarriageReturnLineFeeds", data + "\r\n" + eof + "\r\n", 2, {kData, kEof}, 2},
        {"LowerCase", ":02001000abcd76\n", 1, {kData}, 1},
        {"EmptyFile", "", 0, {}, 0},
        {"ColonOnlyCountsAsRead", ":\n" + eof + "\n", 2, {kNone, kEof}, 2},
        {"BlankLineIsNoRecord", "\n" + eof + "\n", 2, {kNone, kEof}, 1},
        // What editors add around records is left out: the record decodes as the bare line.
        {"LeadingBlanksLeftOut", " " + eof + "\n\t " + data + "\n", 2, {kEof, kData}, 2},
        {"BlanksOnlyLineIsNoRecord", " \t\n" + eof + "\n", 2, {kNone, kEof}, 1},
        {"ByteOrderMarkLeftOut", "\xEF\xBB\xBF" + eof + "\n" + eof + "\n", 2, {kEof, kEof}, 2},
        {"ByteOrderMarkOnlyAtTheStart", eof + "\n\xEF\xBB\xBF" + eof + "\n", 2, {kEof, kNone}, 1},
        {"ByteOrderMarkAlone", "\xEF\xBB\xBF", 0, {}, 0},
        {"TrailingBlanksLeftOut", data + " \t\n" + eof + "\t", 2, {kData, kEof}, 2},
        {"BlanksAfterTheColonOnly", ":  \n" + eof + "\n", 2, {kNone, kEof}, 2},
        // An odd last digit pairs with the line feed as in the bare line, never with a blank.
        {"OddDigitsBeforeTrailingBlank", ":ABC \n:ABC ", 2, {{0xAB, 0x0C}, {0xAB}}, 2},
        // A lone CR inside a line is an ordinary character: it starts a pair that stores nothing,
        // the same 0 for the program step and the image.
        {"LoneCarriageReturnStays", ":01\r02\n", 1, {{0x01, 0x00, 0x02}}, 1},
        {"CarriageReturnBeforeCrLfLeftOut", ":01\r\r\n" + eof + "\n", 2, {{0x01}, kEof}, 2},
        {"CarriageReturnAtEndOfFile", ":0102\r", 1, {{0x01, 0x02}}, 1},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, ReadNextRecordTest, ::testing::ValuesIn(MakeReadCases()), CaseName);

TEST(HexSourceLines, LongLineCountsInPiecesButEngineReadsItWhole)
{
    // 145 data bytes: 1 + 2 * 150 = 301 characters before the line feed.
    const std::string longLine = HexRecordLine(0, 0x0000, std::string(145, '\x5A'));
    ASSERT_EQ(longLine.size(), 301u);
    CHexTempFile file(longLine + "\n:00000001FF\n");
    CHexSource source;
    ASSERT_TRUE(source.LoadFile(file.Path()));
    EXPECT_EQ(source.TotalLines(), 3u); // 254 + 48 characters, then the end record

    uint8_t record[496];
    ASSERT_TRUE(source.Rewind());
    ASSERT_EQ(source.ReadNextRecord(record), 150);
    EXPECT_EQ(record[0], 145);
    EXPECT_EQ(record[149], std::stoul(longLine.substr(299), nullptr, 16)); // the checksum byte
    EXPECT_EQ(source.ReadNextRecord(record), 5);
    EXPECT_EQ(source.LinesRead(), 2u);
}

TEST(HexSourceLines, LineLongerThanTheProgramStepsLimitComesInPieces)
{
    CHexTempFile file(":" + std::string(1200, '1') + "\n");
    CHexSource source;
    ASSERT_TRUE(source.LoadFile(file.Path()));
    ASSERT_TRUE(source.Rewind());
    Bytes destination(RECORD_BUFFER_SIZE + 4, UNTOUCHED);
    // 994 characters a piece: the colon and 993 digits, 496 pairs; the rest has no colon.
    EXPECT_EQ(source.ReadNextRecord(destination.data()), RECORD_BUFFER_SIZE);
    EXPECT_EQ(destination[RECORD_BUFFER_SIZE - 1], 0x11);
    EXPECT_EQ(destination[RECORD_BUFFER_SIZE], UNTOUCHED);
    EXPECT_EQ(source.ReadNextRecord(destination.data()), 0);
    EXPECT_EQ(source.ReadNextRecord(destination.data()), 0);
    EXPECT_EQ(source.LinesRead(), 1u);
}

// ---- Load, reload and rewind -------------------------------------------------------------

class HexSourceLoadTest : public ::testing::Test
{
protected:
    static int OpenDescriptors() { return OpenHandleCount(); }

    // The two files differ in line count, 2 against 3, and in the size of their first record, 7
    // bytes against 5, so either one tells which file is loaded.
    CHexTempFile m_first{":02001000ABCD76\n:00000001FF\n"};
    CHexTempFile m_second{":00000001FF\n:00000001FF\n:00000001FF\n"};
    CHexSource m_source;
    uint8_t m_record[496] = {};
};

TEST_F(HexSourceLoadTest, WithoutFileNothingReads)
{
    EXPECT_FALSE(m_source.IsLoaded());
    EXPECT_FALSE(m_source.Rewind());
    EXPECT_EQ(m_source.ReadNextRecord(m_record), 0);
    EXPECT_EQ(m_source.TotalLines(), 0u);
}

TEST_F(HexSourceLoadTest, LoadLeavesTheFileAtItsEndUntilRewind)
{
    ASSERT_TRUE(m_source.LoadFile(m_first.Path()));
    EXPECT_EQ(m_source.Path(), m_first.Path());
    EXPECT_EQ(m_source.ReadNextRecord(m_record), 0);
    ASSERT_TRUE(m_source.Rewind());
    EXPECT_EQ(m_source.ReadNextRecord(m_record), 7);
    EXPECT_EQ(m_source.LinesRead(), 1u);
    ASSERT_TRUE(m_source.Rewind());
    EXPECT_EQ(m_source.LinesRead(), 0u);
    EXPECT_EQ(m_source.ReadNextRecord(m_record), 7);
}

// Operators name folders in their own languages: the path is UTF-8 whatever the system's
// own file calls take.
TEST_F(HexSourceLoadTest, NameBeyondAsciiLoads)
{
    CHexTempFile file(":02001000ABCD76\n:00000001FF\n", "-Pr\xC3\xBC"
                                                        "fger\xC3\xA4t-\xE2\x82\xAC.hex");
    ASSERT_FALSE(file.Path().empty());
    ASSERT_TRUE(m_source.LoadFile(file.Path())) << "errno " << m_source.LastErrno();
    EXPECT_EQ(m_source.TotalLines(), 2u);
    ASSERT_TRUE(m_source.Rewind());
    EXPECT_EQ(m_source.ReadNextRecord(m_record), 7);
}

TEST_F(HexSourceLoadTest, SecondLoadReplacesTheFirstAndClosesIt)
{
    ASSERT_TRUE(m_source.LoadFile(m_first.Path()));
    const int descriptors = OpenDescriptors();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_source.LoadFile(i % 2 ? m_first.Path() : m_second.Path()));
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(m_source.TotalLines(), 3u);
    EXPECT_EQ(m_source.Path(), m_second.Path());
    ASSERT_TRUE(m_source.Rewind());
    EXPECT_EQ(m_source.ReadNextRecord(m_record), 5);
}

// The file is read once: what was read is served, whatever becomes of the file on disk, and
// sources that share the reading keep their own places in it.
TEST_F(HexSourceLoadTest, ServesWhatWasReadWhateverBecomesOfTheFile)
{
    auto file = std::make_unique<CHexTempFile>(":02001000ABCD76\n:00000001FF\n");
    ASSERT_TRUE(m_source.LoadFile(file->Path()));
    std::ofstream(file->Path(), std::ios::binary | std::ios::trunc) << ":00000001FF\n";
    CHexSource second;
    second.Use(m_source.Snapshot());
    file.reset(); // and then gone

    ASSERT_TRUE(m_source.Rewind());
    ASSERT_TRUE(second.Rewind());
    EXPECT_EQ(m_source.ReadNextRecord(m_record), 7);
    EXPECT_EQ(second.ReadNextRecord(m_record), 7);
    EXPECT_EQ(second.ReadNextRecord(m_record), 5);
    EXPECT_EQ(m_source.ReadNextRecord(m_record), 5);
    EXPECT_EQ(m_source.ReadNextRecord(m_record), 0);
    EXPECT_EQ(m_source.TotalLines(), 2u);
}

// What a digest of the file is computed from: every byte, as the one read took it.
TEST_F(HexSourceLoadTest, BytesSinkSeesTheWholeFile)
{
    struct CCollect final : IFileBytesSink
    {
        void OnFileBytes(const char* data, uint32_t count) override { bytes.append(data, count); }
        std::string bytes;
    } sink;
    std::string content = "\xEF\xBB\xBF:02001000ABCD76\r\n";
    while (content.size() < 40000) // more than one read block
        content += "; text\r\n";
    CHexTempFile file(content + ":00000001FF");
    ASSERT_TRUE(m_source.LoadFile(file.Path(), &sink));
    EXPECT_TRUE(sink.bytes == content + ":00000001FF");
    EXPECT_EQ(m_source.Snapshot()->size, content.size() + 11);
}

struct BadPath
{
    // Also picks the path in MakeBadPath, where a name it does not know falls through to a missing
    // file.
    const char* name;
    int expectedErrno;
};
class HexSourceFailedReloadTest : public HexSourceLoadTest, public ::testing::WithParamInterface<BadPath>
{
protected:
    // A path of the requested kind inside a private temp directory.
    std::string MakeBadPath()
    {
        const std::string kind = GetParam().name;
        // An empty result stops the test at its own check instead of loading an unintended path
        // such as "/missing.hex".
        if (m_dir.Path().empty())
            return {};
        if (kind == "Directory")
            return m_dir.Path();
        if (kind == "Fifo")
            return m_dir.SpecialFile();
        return m_dir.Path() + "/missing.hex";
    }
    CTempFolder m_dir;
};

TEST_P(HexSourceFailedReloadTest, LeavesTheSourceUnloaded)
{
    ASSERT_TRUE(m_source.LoadFile(m_first.Path()));
    const std::string bad = MakeBadPath();
    ASSERT_FALSE(bad.empty());
    const int descriptors = OpenDescriptors(); // a Windows pipe holds a handle of its own

    EXPECT_FALSE(m_source.LoadFile(bad)); // a FIFO without writer must not block here
    EXPECT_FALSE(m_source.IsLoaded());
    EXPECT_EQ(m_source.LastErrno(), GetParam().expectedErrno);
    EXPECT_EQ(m_source.Path(), bad);
    EXPECT_EQ(m_source.TotalLines(), 2u); // the earlier count stays
    EXPECT_FALSE(m_source.Rewind());
    EXPECT_EQ(m_source.ReadNextRecord(m_record), 0);
    EXPECT_EQ(OpenDescriptors(), descriptors); // no load keeps its file open

    ASSERT_TRUE(m_source.LoadFile(m_second.Path()));
    EXPECT_EQ(m_source.LastErrno(), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, HexSourceFailedReloadTest,
                         ::testing::Values(BadPath{"Missing", ENOENT}, BadPath{"Directory", EISDIR},
                                           BadPath{"Fifo", EINVAL}),
                         CaseName);

} // namespace
