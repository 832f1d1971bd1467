// What the program step sends and what the verify image covers must be the same bytes, for
// every file the loader accepts: the records go through the engine into an in-process
// simulated bootloader, and its flash is compared with the image the verify is computed from.
// Files that cannot be flashed as they stand are refused with their line and reason.
#include "harness/HexWriter.h"
#include "hexfile/FlashImage.h"
#include "hexfile/HexScan.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"
#include "sim/BootSim.h"
#include "support/EngineFakes.h"
#include "support/HexTempFile.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{
std::string Data(unsigned address, size_t count, char seed)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = char(static_cast<unsigned char>(seed) + i * 7);
    return HexRecordLine(0, address, bytes);
}

const std::string kEla = HexRecordLine(4, 0, std::string("\x1D\x00", 2));
const std::string kEof = HexRecordLine(1, 0, "");

// `hex` without its last line, the end-of-file record: for files that go on after it.
std::string WithoutEnd(const std::string& hex)
{
    return hex.substr(0, hex.rfind(':'));
}

// Records of `size` data bytes back to back from the window's base, `count` of them.
std::string RecordsOf(unsigned size, unsigned count, bool crlf = false)
{
    const std::vector<uint8_t> firmware = MakeSampleFirmware(size_t(size) * count, size);
    return WriteIntelHex(firmware.data(), firmware.size(), 0x1D000000, size, crlf);
}

struct FileCase
{
    const char* name;
    std::string content;
    HexFault refusal;
    uint32_t refusalLine;
    uint32_t placedBytes;
    // The file as it stands without what an editor added: the program step must send the
    // very frames it sends for that.
    std::string bare = {};
};

std::vector<FileCase> MakeCases()
{
    const std::string a = Data(0x00, 16, 1), b = Data(0x10, 16, 2), c = Data(0x20, 16, 3);
    // More lines than one chunk holds, so a skipped line also falls where a chunk opens.
    std::string many = kEla + "\n";
    for (unsigned i = 0; i < 30; ++i)
        many += Data(0x100 + i * 16, 16, char(i)) + (i == 9 || i == 19 ? "\n\n" : i == 14 ? "\n;\n" : "\n");
    const std::string bom = "\xEF\xBB\xBF";
    const std::string records = RecordsOf(16, 30), crlf = RecordsOf(16, 30, true);
    // An odd digit count pairs with the line feed; the blank after it must change nothing.
    const std::string odd = kEla + "\n" + a + "\n" + b + "0";
    // Records 16 bytes below and 16 bytes above the window's edges; past its end, no address
    // record. Each with a record wholly inside, so that only the edge can be the reason.
    const std::string belowEdge = HexRecordLine(4, 0, std::string("\x1C\xFF", 2)) + "\n" +
                                  Data(0xFFF0, 32, 4) + "\n" + kEla + "\n" + a + "\n";
    const std::string aboveEdge = kEla + "\n" + a + "\n" + HexRecordLine(4, 0, std::string("\x1D\x4F", 2)) +
                                  "\n" + Data(0xFFF0, 32, 5) + "\n";
    const std::string spaces(480, ' ');
    const std::string ela1C = HexRecordLine(4, 0, std::string("\x1C\x00", 2));
    const std::string alias = HexRecordLine(4, 0, std::string("\x3D\x00", 2));
    // A record behind something that is neither a blank nor its colon: the address record is
    // lost when read as text, and b would land at a's address.
    const auto behind = [&](const std::string& stray)
    {
        return kEla + "\n" + a + "\n" + stray + HexRecordLine(4, 0, std::string("\x1D\x01", 2)) + "\n" + b +
               "\n" + kEof + "\n";
    };
    return {
        {"EmptyLine", kEla + "\n" + a + "\n\n" + b + "\n" + c + "\n" + kEof + "\n", HexFault::None, 0, 48},
        {"LineOfText",
         "; made by hand at 12:30:05\n" + kEla + "\n" + a + "\nnot a record\n" + b + "\n" + c + "\n" + kEof +
             "\n",
         HexFault::None, 0, 48},
        {"LineWithoutColon", kEla + "\n" + a + "\n" + b.substr(1) + "\n" + c + "\n" + kEof + "\n",
         HexFault::None, 0, 32},
        {"BlankLinesAtChunkStarts", many + kEof + "\n", HexFault::None, 0, 480},
        {"CrLf", RecordsOf(16, 20, true), HexFault::None, 0, 320},
        {"Records16", RecordsOf(16, 40), HexFault::None, 0, 640},
        {"Records125", RecordsOf(125, 13), HexFault::None, 0, 1625},
        {"Records126", RecordsOf(126, 13), HexFault::None, 0, 1638},
        {"Records200", RecordsOf(200, 13), HexFault::None, 0, 2600},
        {"Records255", RecordsOf(255, 13), HexFault::None, 0, 3315},
        {"BadChecksum", kEla + "\n" + a + "\n" + WithBadChecksum(b) + "\n" + c + "\n", HexFault::BadChecksum,
         3, 48},
        {"OddDigitCount", kEla + "\n" + a + "\n" + b + "0\n", HexFault::NotHexPairs, 3, 32},
        {"ByteCountLongerThanLine", kEla + "\n:10000000AABB\n" + a + "\n", HexFault::LengthMismatch, 2, 16},
        {"LineTooLongToSend", kEla + "\n" + a + "\n:" + std::string(1000, '0') + "\n", HexFault::LineTooLong,
         3, 16},
        {"DataOnlyAboveTheWindow",
         HexRecordLine(4, 0, std::string("\x1D\x50", 2)) + "\n" + a + "\n" + kEof + "\n",
         HexFault::OutsideWindow, 2, 0},
        {"DataBelowTheWindow", kEla + "\n" + a + "\n" + ela1C + "\n" + b + "\n" + kEof + "\n",
         HexFault::OutsideWindow, 4, 16},
        {"DataAtTheUncachedAlias", kEla + "\n" + a + "\n" + alias + "\n" + b + "\n" + kEof + "\n",
         HexFault::OutsideWindow, 4, 16},
        {"DataBelowTheWindowAfterABadChecksum",
         kEla + "\n" + WithBadChecksum(a) + "\n" + ela1C + "\n" + b + "\n" + kEof + "\n",
         HexFault::BadChecksum, 2, 16},
        {"ClippedAtTheWindowsStart", belowEdge, HexFault::OutsideWindow, 2, 32},
        {"ClippedAtTheWindowsEnd", aboveEdge, HexFault::OutsideWindow, 4, 32},
        {"BootRegionDataAllowed",
         WithoutEnd(records) + HexRecordLine(4, 0, std::string("\x1F\xC0", 2)) + "\n" + a + "\n" + kEof +
             "\n",
         HexFault::None, 0, 480},
        {"ByteOrderMark", bom + records, HexFault::None, 0, 480, records},
        {"ByteOrderMarkAndCrLf", bom + crlf, HexFault::None, 0, 480, crlf},
        {"ByteOrderMarkOnAShortLine", bom + kEla + "\n" + a + "\n" + kEof + "\n", HexFault::None, 0, 16,
         kEla + "\n" + a + "\n" + kEof + "\n"},
        {"IndentedBySpaces",
         EachLine(records, [](const std::string& line, size_t i) { return std::string(i % 4, ' ') + line; }),
         HexFault::None, 0, 480, records},
        {"IndentedByTabs",
         EachLine(records, [](const std::string& line, size_t i) { return (i % 2 ? "\t" : "\t \t") + line; }),
         HexFault::None, 0, 480, records},
        {"TrailingBlanks",
         EachLine(records,
                  [](const std::string& line, size_t i) {
                      return line + (i % 3 == 0 ? " " : i % 3 == 1 ? "\t\t" : " \r");
                  }),
         HexFault::None, 0, 480, records},
        {"TrailingBlankAfterAnOddDigit", odd + " \n", HexFault::NotHexPairs, 3, 32, odd + "\n"},
        {"IndentedPastTheLineLimit", kEla + "\n" + spaces + Data(0, 255, 6) + "\n", HexFault::LineTooLong, 2,
         0},
        {"DataOnlyInBootRegion", HexRecordLine(4, 0, std::string("\x1F\xC0", 2)) + "\n" + a + "\n" + b + "\n",
         HexFault::NoDataInWindow, 0, 0},
        {"NoRecordAtAll", "hello\n\n", HexFault::NoDataInWindow, 0, 0},
        // Two files joined as `cat a.hex b.hex` does, the second saved with a byte-order mark.
        {"ByteOrderMarkMidFile", records + bom + records, HexFault::DamagedRecord, 33, 480},
        {"NoBreakSpaceBeforeARecord", behind("\xC2\xA0"), HexFault::DamagedRecord, 3, 32},
        {"FormFeedBeforeARecord", behind("\f"), HexFault::DamagedRecord, 3, 32},
        {"VerticalTabBeforeARecord", behind("\v"), HexFault::DamagedRecord, 3, 32},
        {"NulBeforeARecord", behind(std::string(1, '\0')), HexFault::DamagedRecord, 3, 32},
        {"DataAfterTheEnd", kEla + "\n" + a + "\n" + kEof + "\n" + b + "\n", HexFault::AfterEndOfFile, 4, 16},
        {"EndOfFileTwice", records + kEof + "\n", HexFault::AfterEndOfFile, 33, 480},
        // Cut short at a line boundary, as an interrupted download or build leaves a file.
        {"NoEndOfFile", WithoutEnd(records), HexFault::NoEndOfFile, 0, 480},
        {"OverlapWithOtherBytes", kEla + "\n" + a + "\n" + Data(0x08, 16, 9) + "\n" + kEof + "\n",
         HexFault::Overlap, 3, 32},
        {"UnknownRecordType",
         kEla + "\n" + HexRecordLine(6, 0, "\x01") + "\n" + kEla + "\n" + a + "\n" + kEof + "\n",
         HexFault::UnknownType, 2, 16},
        {"OverlapWithTheSameBytes", kEla + "\n" + a + "\n" + a + "\n" + kEof + "\n", HexFault::None, 0, 32},
    };
}

class FileCheckTest : public ::testing::TestWithParam<FileCase>
{
protected:
    void SetUp() override
    {
        m_engine.StartWorker(&m_events); // records the sink; the passes are stepped below
        m_engine.StopWorker();
        m_link.SetResponder(
            [this](const Bytes& written, std::deque<Bytes>& reads)
            {
                m_wire.insert(m_wire.end(), written.begin(), written.end());
                m_device.Feed(written.data(), written.size(),
                              [&](const SimEvent& event)
                              {
                                  if (event.code == CMD_PROGRAM)
                                      m_recordBytesSent += event.payloadLength - 1;
                                  if (event.answer != nullptr)
                                      reads.emplace_back(event.answer, event.answer + event.answerLength);
                              });
            });
    }

    // Streams the whole file to the device; false when the run did not end by itself.
    bool Program()
    {
        if (!m_engine.PrepareCommand(CMD_PROGRAM, 3, 500))
            return true; // nothing to send
        for (int pass = 0; pass < 100000; ++pass)
        {
            m_engine.ReceivePass();
            m_engine.SendPass();
            if (auto event = m_events.TryPop())
                return event->kind == LoaderEvent::Kind::Response && event->response.code == CMD_PROGRAM;
        }
        return false;
    }

    // What an editor added changes nothing that goes on the wire: the file at `path` is sent
    // in the very frames of the file without it.
    void ExpectFramesOfTheBareFile(const FileCase& c, const std::string& path)
    {
        if (c.bare.empty())
            return;
        ASSERT_TRUE(m_engine.LoadHexFile(path));
        m_wire.clear();
        ASSERT_TRUE(Program());
        const Bytes edited = m_wire;
        CHexTempFile bare(c.bare);
        ASSERT_TRUE(m_engine.LoadHexFile(bare.Path()));
        m_wire.clear();
        ASSERT_TRUE(Program());
        EXPECT_FALSE(edited.empty());
        EXPECT_TRUE(edited == m_wire) << "the frames differ from the bare file's";
    }

    CLoaderEventQueue m_events;
    CLoaderEngine m_engine;
    CFakeByteLink& m_link = GiveLink<CFakeByteLink>(m_engine);
    CBootSim m_device;
    size_t m_recordBytesSent = 0;
    Bytes m_wire; // every byte the loader wrote
};

TEST_P(FileCheckTest, ProgramStepAndImageCoverTheSameBytes)
{
    const FileCase& c = GetParam();
    CHexTempFile file(c.content);
    ASSERT_TRUE(m_engine.LoadHexFile(file.Path()));

    HexFileReport report;
    ASSERT_TRUE(m_engine.ScanHexFile(report));
    const HexRefusal refusal = FirstRefusal(report, false);
    EXPECT_EQ(refusal.fault, c.refusal) << DescribeRefusal(refusal);
    EXPECT_EQ(refusal.line, c.refusalLine);
    EXPECT_EQ(report.placedBytes, c.placedBytes);
    if (c.refusal == HexFault::None)
        EXPECT_EQ(DescribeRefusal(refusal), "");
    else
        EXPECT_NE(DescribeRefusal(refusal), "");

    // A record line that does not hold what its byte count says is parsed differently by the
    // device and by the image: that is why it is refused, and the rest does not apply.
    if (c.refusal == HexFault::NotHexPairs || c.refusal == HexFault::LengthMismatch ||
        c.refusal == HexFault::LineTooLong)
        return ExpectFramesOfTheBareFile(c, file.Path());
    // Flash takes one value per byte: the device and the image part ways by design.
    if (c.refusal == HexFault::Overlap)
        return;

    // Every record line goes to the device, whatever stands between them.
    ASSERT_TRUE(Program());
    CHexSource source;
    ASSERT_TRUE(source.LoadFile(file.Path()));
    EXPECT_EQ(m_recordBytesSent, source.Snapshot()->bytes.size());

    // The image is what the device now holds, byte for byte, and the range covers all of it.
    uint32_t start = 0, length = 0;
    uint16_t crc = 0;
    CFlashImage image;
    source.BuildFlashImage(image, start, length, crc);
    EXPECT_EQ(std::memcmp(m_device.Flash(), image.Bytes(), FLASH_IMAGE_SIZE), 0);
    EXPECT_EQ(start, report.verifyStart);
    EXPECT_EQ(length, report.verifyLength);
    EXPECT_EQ(crc, report.verifyCrc);
    const uint8_t* flash = m_device.Flash();
    const uint32_t first = start - FLASH_IMAGE_BASE;
    const auto erased = [](uint8_t value) { return value == 0xFF; };
    EXPECT_TRUE(std::all_of(flash, flash + first, erased));
    EXPECT_TRUE(std::all_of(flash + first + length, flash + FLASH_IMAGE_SIZE, erased));
    if (report.verifyValid)
    {
        EXPECT_EQ(m_device.FlashCrc(start, length), crc);
    }
    ExpectFramesOfTheBareFile(c, file.Path());
}

INSTANTIATE_TEST_SUITE_P(Files, FileCheckTest, ::testing::ValuesIn(MakeCases()), CaseName);

TEST(FileCheck, ForceAcceptsBadChecksumsAndDataOutsideTheWindowOnlyAndTheEarliestLineWins)
{
    HexFileReport report;
    report.verifyValid = true;
    report.endOfFileLine = 5;
    report.badChecksums = 2;
    report.firstBadChecksumLine = 4;
    EXPECT_EQ(FirstRefusal(report, true).fault, HexFault::None);
    EXPECT_EQ(FirstRefusal(report, false).line, 4u);

    report.outsideWindow = 1;
    report.firstOutsideLine = 3;
    report.firstOutsideAddress = 0x80000000;
    report.firstOutsideBytes = 16;
    EXPECT_EQ(FirstRefusal(report, true).fault, HexFault::None);
    EXPECT_EQ(FirstRefusal(report, false).fault, HexFault::OutsideWindow);
    EXPECT_EQ(DescribeRefusal(FirstRefusal(report, false)),
              "line 3: data at 0x80000000 lies outside the flash window 0x9D000000-0x9D4FFFFF");
    report.firstOutsidePartly = true;
    report.firstOutsideAddress = 0x9CFFFFF0;
    EXPECT_EQ(
        DescribeRefusal(FirstRefusal(report, false)),
        "line 3: data at 0x9CFFFFF0-0x9CFFFFFF lies partly outside the flash window 0x9D000000-0x9D4FFFFF");
    report.firstOutsideLine = 4; // one line, two faults: the checksum is named
    EXPECT_EQ(FirstRefusal(report, false).fault, HexFault::BadChecksum);

    report.malformed = 1;
    report.firstMalformed = HexFault::LengthMismatch;
    report.firstMalformedLine = 9;
    EXPECT_EQ(FirstRefusal(report, false).fault, HexFault::BadChecksum);
    EXPECT_EQ(FirstRefusal(report, true).fault, HexFault::LengthMismatch);
    report.firstMalformedLine = 2;
    EXPECT_EQ(FirstRefusal(report, false).fault, HexFault::LengthMismatch);

    // Forced through, data outside alone still leaves nothing to verify.
    HexFileReport outsideOnly;
    outsideOnly.outsideWindow = 1;
    outsideOnly.firstOutsideLine = 1;
    EXPECT_EQ(FirstRefusal(outsideOnly, true).fault, HexFault::NoDataInWindow);
}

TEST(FileCheck, ReportCountsRecordsTheImageCannotHold)
{
    CHexTempFile file(kEla + "\n" + Data(0, 16, 1) + "\n" + HexRecordLine(4, 0, std::string("\x1F\xC0", 2)) +
                      "\n" + Data(0, 8, 2) + "\n" + HexRecordLine(4, 0, std::string("\x1D\x50", 2)) + "\n" +
                      Data(0, 8, 3) + "\n" + kEof + "\n");
    CHexSource source;
    ASSERT_TRUE(source.LoadFile(file.Path()));
    CFlashImage image;
    HexFileReport report;
    ASSERT_TRUE(ScanHexFile(source, image, report));
    EXPECT_EQ(report.placedRecords, 1u);
    EXPECT_EQ(report.bootRegion, 1u);
    EXPECT_EQ(report.outsideWindow, 1u);
    EXPECT_EQ(report.byType[0], 3u);
    EXPECT_EQ(report.firstOutsideLine, 6u);
    EXPECT_EQ(report.firstOutsideAddress, 0x9D500000u);
    EXPECT_EQ(FirstRefusal(report, false).fault, HexFault::OutsideWindow);
    EXPECT_EQ(FirstRefusal(report, true).fault, HexFault::None);
}

// Each refusal says where and what, in words an operator can act on.
TEST(FileCheck, RefusalsNameTheLinesAndTheCause)
{
    const std::string a = Data(0x00, 16, 1);
    const struct
    {
        std::string content;
        bool force;
        const char* text;
    } cases[] = {
        {kEla + "\n\xEF\xBB\xBF" + a + "\n" + kEof + "\n", false,
         "line 2: damaged record: a byte-order mark (EF BB BF) before its ':'"},
        {kEla + "\nx" + a + "\n" + kEof + "\n", false, "line 2: damaged record: 'x' before its ':'"},
        {kEla + "\n" + a + "\n" + kEof + "\n" + a + "\n", false,
         "line 4: record after the end-of-file record on line 3"},
        {kEla + "\n" + a + "\n" + Data(0x0F, 2, 7) + "\n" + kEof + "\n", false,
         "line 3: data at 0x9D00000F differs from what line 2 put there (flash takes one value)"},
        {kEla + "\n" + a + "\n", false,
         "no end-of-file record: the file ends after line 2, as a file cut short does"},
        {kEla + "\n" + a + "\n", true, ""},
        {kEla + "\n" + a + "\n" + HexRecordLine(4, 0, std::string("\x3D\x00", 2)) + "\n" + a + "\n" + kEof +
             "\n",
         false,
         "line 4: data at 0xBD000000 lies outside the flash window 0x9D000000-0x9D4FFFFF (at its uncached "
         "alias, which the bootloader ignores)"},
    };
    for (const auto& c : cases)
    {
        CHexTempFile file(c.content);
        CHexSource source;
        ASSERT_TRUE(source.LoadFile(file.Path()));
        CFlashImage image;
        HexFileReport report;
        ASSERT_TRUE(ScanHexFile(source, image, report));
        EXPECT_EQ(DescribeRefusal(FirstRefusal(report, c.force)), c.text);
    }
}

// What the reader left out is reported, with the first line of each.
TEST(FileCheck, ReportNamesWhatEditorsAdded)
{
    CHexTempFile file("\xEF\xBB\xBF" + kEla + "\n  " + Data(0, 16, 1) + "\n" + Data(0x10, 16, 2) +
                      " \n \t\n\t" + Data(0x20, 16, 3) + "\t\n" + kEof + "\n");
    CHexSource source;
    ASSERT_TRUE(source.LoadFile(file.Path()));
    CFlashImage image;
    HexFileReport report;
    ASSERT_TRUE(ScanHexFile(source, image, report));
    EXPECT_TRUE(report.byteOrderMark);
    EXPECT_EQ(report.indentedRecords, 2u);
    EXPECT_EQ(report.firstIndentedLine, 2u);
    EXPECT_EQ(report.trailingBlankRecords, 2u);
    EXPECT_EQ(report.firstTrailingBlankLine, 3u);
    EXPECT_EQ(report.blankLines, 1u);
    EXPECT_EQ(report.records, 5u);
    EXPECT_EQ(report.placedBytes, 48u);
    EXPECT_EQ(FirstRefusal(report, false).fault, HexFault::None);
}
} // namespace
