// The engine's passes stepped by hand: a scripted link, a clock the test moves; the worker
// thread only starts and stops.
#include "links/HidLink.h"
#include "links/LinkFactory.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"
#include "support/EngineFakes.h"
#include "support/EngineTest.h"
#include "support/NamedCases.h"
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

namespace
{

// The frame is given as it stands on the wire: 0x01 opens it, 0x04 closes it, and a 0x10 goes
// before each 0x01, 0x04 or 0x10 in between. The CRC follows the payload, low byte first.
struct FrameCase
{
    const char* name;
    uint8_t code;
    Bytes frame;
};

class EngineFrameTest : public EngineTest, public ::testing::WithParamInterface<FrameCase>
{
};

TEST_P(EngineFrameTest, FirstSendPassWritesTheExactFrame)
{
    ASSERT_TRUE(m_engine.PrepareCommand(GetParam().code, 3, 200));
    // One send pass without a receive pass or a clock step: the first attempt must not wait for
    // anything.
    m_engine.SendPass();
    const std::vector<Bytes> writes = m_link.Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], GetParam().frame);
}

// Version shows the escaping: payload 0x01 becomes 10 01, and its CRC 0x1021 goes out as 21, then
// 10 10. Erase and Run hold no byte that needs an escape, so they are just start, code, two CRC
// bytes and end.
INSTANTIATE_TEST_SUITE_P(
    Commands, EngineFrameTest,
    ::testing::Values(FrameCase{"Version", CMD_GET_VERSION, {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}},
                      FrameCase{"Erase", CMD_ERASE, {0x01, 0x02, 0x42, 0x20, 0x04}},
                      FrameCase{"Run", CMD_RUN, {0x01, 0x05, 0xA5, 0x50, 0x04}}),
    CaseName);

TEST_F(EngineTest, VerifyCarriesStartLengthAndImageCrc)
{
    Bytes data;
    for (int i = 0; i < 16; ++i)
    {
        data.push_back(static_cast<uint8_t>(0x30 + i));
    }
    // The type 4 record puts 0x1D00 in the upper half of the address, so the 16 data bytes lie at
    // 0x1D000000 in the file. The command is expected to name them at 0x9D000000.
    CTempHexFile file(
        {HexLine(Record(4, 0, {0x1D, 0x00})), HexLine(Record(0, 0, data)), HexLine(Record(1, 0, {}))});
    ASSERT_TRUE(m_engine.LoadHexFile(file.Path()));

    ASSERT_TRUE(m_engine.PrepareCommand(CMD_VERIFY, 3, 5000));
    m_engine.SendPass();
    const std::vector<Bytes> writes = m_link.Writes();
    ASSERT_EQ(writes.size(), 1u);
    const uint16_t crc = ComputeCrc16(data.data(), 16);
    // Code, start address, length and CRC, each number with its low byte first: 0x9D000000 is 00
    // 00 00 9D and 16 is 10 00 00 00.
    const Bytes expected{0x04,
                         0x00,
                         0x00,
                         0x00,
                         0x9D,
                         0x10,
                         0x00,
                         0x00,
                         0x00,
                         static_cast<uint8_t>(crc & 0xFF),
                         static_cast<uint8_t>(crc >> 8)};
    EXPECT_EQ(PayloadOf(writes[0]), expected);
    // The code and the length's low byte are escaped.
    const Bytes head(writes[0].begin(), writes[0].begin() + 9);
    EXPECT_EQ(head, (Bytes{0x01, 0x10, 0x04, 0x00, 0x00, 0x00, 0x9D, 0x10, 0x10}));
    EXPECT_EQ(m_engine.ComputeImageCrc(), crc);
}

// 64 bytes of `seed` at the window's base, as a file.
std::vector<std::string> FirmwareLines(uint8_t seed)
{
    return {HexLine(Record(4, 0, {0x1D, 0x00})), HexLine(Record(0, 0, Bytes(32, seed))),
            HexLine(Record(0, 32, Bytes(32, static_cast<uint8_t>(seed + 1)))), HexLine(Record(1, 0, {}))};
}

uint16_t FirmwareCrc(uint8_t seed, uint32_t offset, uint32_t length)
{
    Bytes bytes(32, seed);
    bytes.resize(64, static_cast<uint8_t>(seed + 1));
    return ComputeCrc16(bytes.data() + offset, length);
}

// Each engine lays its file out in an image of its own: one engine's build never changes what
// another compares a part of its range with.
TEST_F(EngineTest, EachEngineVerifiesAgainstItsOwnFile)
{
    CTempHexFile firstFile(FirmwareLines(0x11));
    CTempHexFile secondFile(FirmwareLines(0x77));
    ASSERT_TRUE(m_engine.LoadHexFile(firstFile.Path()));
    EXPECT_EQ(m_engine.ComputeImageCrc(), FirmwareCrc(0x11, 0, 64));

    CLoaderEngine other;
    ASSERT_TRUE(other.LoadHexFile(secondFile.Path()));
    EXPECT_EQ(other.ComputeImageCrc(), FirmwareCrc(0x77, 0, 64));

    EXPECT_EQ(m_engine.ImageCrcOf(FLASH_IMAGE_BASE + 16, 32), FirmwareCrc(0x11, 16, 32));
    EXPECT_EQ(other.ImageCrcOf(FLASH_IMAGE_BASE + 16, 32), FirmwareCrc(0x77, 16, 32));
}

// Boards that flash one file verify against one image laid out for all of them; the engine's
// own file is then not read for the verify.
TEST_F(EngineTest, SharedImageServesTheVerifyUntilWithdrawn)
{
    CTempHexFile sharedFile(FirmwareLines(0x11));
    CTempHexFile ownFile(FirmwareLines(0x77));
    auto image = std::make_shared<CFlashImage>();
    CHexSource source;
    ASSERT_TRUE(source.LoadFile(sharedFile.Path()));
    CLoaderEngine::ImageRange range;
    source.BuildFlashImage(*image, range.start, range.length, range.crc);
    range.valid = source.LastBuildValid();
    ASSERT_TRUE(range.valid);

    ASSERT_TRUE(m_engine.LoadHexFile(ownFile.Path()));
    m_engine.UseSharedImage(image, range);
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_VERIFY, 3, 5000));
    m_engine.SendPass();
    const std::vector<Bytes> writes = m_link.Writes();
    ASSERT_EQ(writes.size(), 1u);
    const uint16_t crc = FirmwareCrc(0x11, 0, 64);
    EXPECT_EQ(PayloadOf(writes[0]),
              (Bytes{CMD_VERIFY, 0x00, 0x00, 0x00, 0x9D, 64, 0, 0, 0, static_cast<uint8_t>(crc & 0xFF),
                     static_cast<uint8_t>(crc >> 8)}));
    EXPECT_EQ(m_engine.ComputeImageCrc(), crc);
    EXPECT_EQ(m_engine.LastVerifyRange().crc, crc);
    EXPECT_EQ(m_engine.ImageCrcOf(FLASH_IMAGE_BASE + 32, 32), FirmwareCrc(0x11, 32, 32));
    EXPECT_TRUE(m_engine.PrepareVerifyOf(FLASH_IMAGE_BASE + 32, 32, 3, 5000));
    EXPECT_FALSE(m_engine.PrepareVerifyOf(FLASH_IMAGE_BASE + 32, 33, 3, 5000)); // past the range

    m_engine.UseSharedImage(nullptr, {});
    EXPECT_EQ(m_engine.ComputeImageCrc(), FirmwareCrc(0x77, 0, 64));
    EXPECT_EQ(m_engine.ImageCrcOf(FLASH_IMAGE_BASE + 32, 32), FirmwareCrc(0x77, 32, 32));
}

TEST_F(EngineTest, RunGoesOutOnceWhateverIsAskedAndIsNeverReportedMissing)
{
    // The 50 attempts and 5000 ms asked for are overridden: the snapshot shows a single attempt
    // and 10 ms.
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_RUN, 50, 5000));
    const CLoaderEngine::Snapshot snapshot = m_engine.GetSnapshot();
    EXPECT_EQ(snapshot.attempts, 1);
    EXPECT_EQ(snapshot.timeoutMs, 10);
    // Each Loop moves the clock by 1 ms, so 200 of them go far beyond the 10 ms time-out. Any
    // resend or no-response event would have shown up by then.
    for (int i = 0; i < 200; ++i)
    {
        Loop();
    }
    EXPECT_EQ(m_link.WriteCount(), 1u);
    // An answer to the run command is swallowed as well: the event queue must still be empty after
    // it.
    Answer({CMD_RUN});
    for (int i = 0; i < 5; ++i)
    {
        Loop();
    }
    EXPECT_TRUE(Events().empty());
}

class EngineRefusedCodeTest : public EngineTest, public ::testing::WithParamInterface<uint8_t>
{
};

// A refusal is not free of effects: the snapshot takes over the refused code and the frame length
// drops to 0, while attempts and time-out stay those of the erase before it.
TEST_P(EngineRefusedCodeTest, RefusedCodeEmptiesFrameButKeepsCounters)
{
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_ERASE, 3, 5000));
    EXPECT_FALSE(m_engine.PrepareCommand(GetParam(), 7, 70));
    const CLoaderEngine::Snapshot snapshot = m_engine.GetSnapshot();
    EXPECT_EQ(snapshot.command, GetParam());
    EXPECT_EQ(snapshot.txLength, 0);
    EXPECT_EQ(snapshot.attempts, 3);
    EXPECT_EQ(snapshot.attemptsLeft, 3);
    EXPECT_EQ(snapshot.timeoutMs, 5000);

    // Odd starting values show that QueryProgress leaves both outputs untouched for such a code,
    // so a caller has to initialise them.
    uint32_t done = 12345;
    uint32_t total = 67890;
    m_engine.QueryProgress(done, total);
    EXPECT_EQ(done, 12345u);
    EXPECT_EQ(total, 67890u);

    // The kept attempts still run out, but an empty frame never reaches the wire and a
    // code outside 1..4 is never reported.
    for (int i = 0; i < 20000; ++i)
    {
        Loop();
    }
    EXPECT_EQ(m_link.WriteCount(), 0u);
    EXPECT_EQ(m_engine.GetSnapshot().attemptsLeft, 0);
    EXPECT_TRUE(Events().empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, EngineRefusedCodeTest,
                         ::testing::Values(uint8_t{0}, uint8_t{6}, uint8_t{0xFF}));

TEST_F(EngineTest, ProgramRefusedWithoutFileOrWithoutAnyRecord)
{
    EXPECT_FALSE(m_engine.PrepareCommand(CMD_PROGRAM, 3, 500));

    // Loading succeeds even though no line is a record; it is preparing the program command that
    // fails, just as it does with no file loaded.
    CTempHexFile file({"not a record", "", ":"});
    ASSERT_TRUE(m_engine.LoadHexFile(file.Path()));
    EXPECT_FALSE(m_engine.PrepareCommand(CMD_PROGRAM, 3, 500));
    Loop();
    EXPECT_EQ(m_link.WriteCount(), 0u);
}

// 22 data records and the end-of-file record: 23 records in all.
std::vector<Bytes> TwentyThreeRecords()
{
    // Each data record is 9 bytes: count, two address bytes, type, four data bytes and checksum.
    // The data holds 0x10, 0x01 and 0x04, so every record also goes through the escaping.
    std::vector<Bytes> records;
    for (int i = 0; i < 22; ++i)
    {
        records.push_back(
            Record(0, static_cast<uint16_t>(i * 4), {static_cast<uint8_t>(i), 0x10, 0x01, 0x04}));
    }
    records.push_back(Record(1, 0, {}));
    return records;
}

TEST_F(EngineTest, TwentyThreeRecordsGoOutAsElevenElevenOneThenOneEndReport)
{
    const std::vector<Bytes> records = TwentyThreeRecords();
    std::vector<std::string> lines;
    Bytes all;
    for (const Bytes& record : records)
    {
        lines.push_back(HexLine(record));
        all.insert(all.end(), record.begin(), record.end());
    }
    // A fatal assertion in a helper only leaves the helper; this macro makes it end the test too,
    // before anything runs on a half-prepared engine.
    ASSERT_NO_FATAL_FAILURE(LoadAndPrepareProgram(lines));

    size_t chunks = 0;
    // Comparing the joined bytes with the whole file shows that no record is lost, repeated or
    // moved at a chunk border.
    EXPECT_EQ(RunProgram(&chunks), all);
    const std::vector<Bytes> payloads = SentPayloads();
    ASSERT_EQ(payloads.size(), 3u);
    // One code byte and 11 records of 9 bytes make 100. The last payload is the code and the
    // 5-byte end-of-file record.
    EXPECT_EQ(payloads[0].size(), 1 + 11 * 9u);
    EXPECT_EQ(payloads[1].size(), 1 + 11 * 9u);
    EXPECT_EQ(payloads[2].size(), 1 + 5u);

    // With the program finished, further loops must neither send a fourth chunk nor repeat the end
    // report.
    for (int i = 0; i < 20; ++i)
    {
        Loop();
    }
    EXPECT_TRUE(Events().empty()) << "one end report only";
    EXPECT_EQ(m_link.WriteCount(), 3u);
}

// Chunks hold eleven records: one record fewer or more than a chunk, and exactly one chunk.
class EngineChunkSizeTest : public EngineTest, public ::testing::WithParamInterface<size_t>
{
};

TEST_P(EngineChunkSizeTest, ElevenRecordsAChunk)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < GetParam(); ++i)
        lines.push_back(HexLine(Record(0, static_cast<uint16_t>(i * 4), {uint8_t(i), 1, 2, 3})));
    ASSERT_NO_FATAL_FAILURE(LoadAndPrepareProgram(lines));

    size_t chunks = 0;
    RunProgram(&chunks);
    std::vector<size_t> records;
    for (const Bytes& payload : SentPayloads())
        records.push_back((payload.size() - 1) / 9);
    const size_t count = GetParam();
    std::vector<size_t> expected(count / 11, 11);
    if (count % 11 != 0)
        expected.push_back(count % 11);
    EXPECT_EQ(records, expected);
}

INSTANTIATE_TEST_SUITE_P(Records, EngineChunkSizeTest, ::testing::Values(size_t{10}, size_t{11}, size_t{12}));

TEST_F(EngineTest, LateProgramAnswerAfterTheEndReportsTheEndAgain)
{
    // Both records fit in one chunk, so the run ends with its first answer.
    ASSERT_NO_FATAL_FAILURE(
        LoadAndPrepareProgram({HexLine(Record(0, 0, {1, 2})), HexLine(Record(1, 0, {}))}));
    size_t chunks = 0;
    RunProgram(&chunks);
    EXPECT_EQ(chunks, 1u);

    // No other command has been prepared, so a second answer is reported as the end once more. It
    // must not cause another write.
    Answer({CMD_PROGRAM});
    Loop();
    const std::vector<LoaderEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, LoaderEvent::Kind::Response);
    EXPECT_EQ(events[0].response.code, CMD_PROGRAM);
    EXPECT_EQ(m_link.WriteCount(), 1u);
}

TEST_F(EngineTest, DuplicatedProgramAnswerDoesNotReplaceAPendingVerify)
{
    ASSERT_NO_FATAL_FAILURE(
        LoadAndPrepareProgram({HexLine(Record(0, 0, {1, 2})), HexLine(Record(1, 0, {}))}));
    RunProgram();
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_VERIFY, 3, 5000));
    // Forgets the program frame, so the payloads checked below are only those sent after the
    // verify was prepared.
    m_link.ClearWrites();

    // The duplicate of the last chunk's answer arrives while the verify waits to go out.
    Answer({CMD_PROGRAM});
    Loop();
    // Here the repeated answer is dropped without an event, unlike after a finished program with
    // nothing prepared behind it. Reporting it would look like a result while the verify is still
    // waiting.
    EXPECT_TRUE(Events().empty());
    const std::vector<Bytes> payloads = SentPayloads();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].at(0), CMD_VERIFY);
    EXPECT_EQ(m_engine.GetSnapshot().command, CMD_VERIFY);
}

// A line that is not a record is skipped wherever it falls, also where it would open a chunk:
// ending the run there would leave the records after it unprogrammed, yet reported complete.
TEST_F(EngineTest, NonRecordLinesAreSkippedWhereverTheyFall)
{
    // The file opens with two lines that are not records, so the very first chunk has to look past
    // them.
    std::vector<std::string> lines{"", "; header comment"};
    Bytes expected;
    for (int i = 0; i < 11; ++i)
    {
        // A comment takes the place of the third record, in the middle of a chunk. The loop thus
        // yields ten records, at addresses 0, 1 and 3 to 10.
        if (i == 2)
        {
            lines.push_back("; comment");
            continue;
        }
        const Bytes record = Record(0, static_cast<uint16_t>(i), {static_cast<uint8_t>(i)});
        lines.push_back(HexLine(record));
        expected.insert(expected.end(), record.begin(), record.end());
    }
    lines.push_back("garbage");
    lines.push_back("");
    const Bytes last = Record(0, 0x100, {0xAA});
    lines.push_back(HexLine(last));
    expected.insert(expected.end(), last.begin(), last.end());
    ASSERT_NO_FATAL_FAILURE(LoadAndPrepareProgram(lines));

    size_t chunks = 0;
    EXPECT_EQ(RunProgram(&chunks), expected);
    // Ten records and the last one are 11, which would fit in one chunk if only records counted.
    // Two chunks show that skipped lines can use up places in a chunk as well.
    EXPECT_EQ(chunks, 2u);
}

TEST_F(EngineTest, AttemptsAndTimeoutTimeline)
{
    constexpr uint16_t attempts = 3;
    constexpr uint16_t timeout = 200;
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_GET_VERSION, attempts, timeout));
    std::vector<uint32_t> sendTimes;
    uint32_t lastSendLoopTick = 0;
    uint32_t reportTick = 0;
    // A reportTick of 0 means not reported yet, which works because the clock starts at 1000. The
    // 2000 loops bound the test if no report comes.
    for (int i = 0; i < 2000 && reportTick == 0; ++i)
    {
        // Read before Loop, which moves the clock on; read afterwards, each time would be 1 ms
        // late.
        const uint32_t tick = g_now;
        const size_t before = m_link.WriteCount();
        Loop();
        if (m_link.WriteCount() != before)
        {
            sendTimes.push_back(tick);
            lastSendLoopTick = tick;
        }
        for (const LoaderEvent& event : Events())
        {
            EXPECT_EQ(event.kind, LoaderEvent::Kind::NoResponse);
            EXPECT_EQ(event.command, CMD_GET_VERSION);
            reportTick = tick;
        }
    }
    ASSERT_EQ(sendTimes.size(), attempts);
    // The sends fall at 1000, 1201 and 1402. At 1200 the clock has only reached the deadline, and
    // a resend needs it to be past, hence the extra 1. The report then comes at 1402 + 200 + 2 =
    // 1604.
    EXPECT_EQ(sendTimes[0], 1000u);
    EXPECT_EQ(sendTimes[1], sendTimes[0] + timeout + 1);
    EXPECT_EQ(sendTimes[2], sendTimes[1] + timeout + 1);
    // The last attempt waits its whole time-out like the others: raised by the first send pass
    // after its deadline, reported by the receive pass of the loop after.
    EXPECT_EQ(reportTick, lastSendLoopTick + timeout + 2);
}

TEST_F(EngineTest, AnswerJustAfterAttemptsRanOutIsDispatchedThenNoResponseFollows)
{
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_GET_VERSION, 2, 10));
    while (m_link.WriteCount() < 2)
    {
        Loop();
    }
    // Stops in the narrow gap where a send pass has raised the flag but no receive pass has
    // reported it yet. The bound of 100 loops is ample for a 10 ms time-out.
    for (int i = 0; i < 100 && !m_engine.GetSnapshot().noResponse; ++i)
    {
        Loop();
    }
    ASSERT_TRUE(m_engine.GetSnapshot().noResponse);
    // The answer is waiting when the next receive pass runs. That pass hands out the answer alone,
    // and the no-response event is put off to the pass after it, so a front end sees both in this
    // order.
    Answer({CMD_GET_VERSION, 3, 7});
    Loop();
    std::vector<LoaderEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, LoaderEvent::Kind::Response);
    EXPECT_EQ(events[0].response.code, CMD_GET_VERSION);
    // dataLength leaves out the code byte, and the data behind the two received bytes reads as
    // zero.
    EXPECT_EQ(events[0].response.dataLength, 2);
    EXPECT_EQ(events[0].response.data[0], 3);
    EXPECT_EQ(events[0].response.data[1], 7);
    EXPECT_EQ(events[0].response.data[2], 0);

    Loop();
    events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, LoaderEvent::Kind::NoResponse);
    EXPECT_EQ(events[0].command, CMD_GET_VERSION);
}

TEST_F(EngineTest, ProgressCountsAttemptsOfErase)
{
    // Both outputs start at 99 so that a query which fails to write them is noticed.
    uint32_t done = 99;
    uint32_t total = 99;
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_ERASE, 3, 5000));
    m_engine.QueryProgress(done, total);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(total, 3u);
    Loop();
    m_engine.QueryProgress(done, total);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(total, 3u);
    Answer({CMD_ERASE});
    Loop();
    m_engine.QueryProgress(done, total);
    // Only one attempt was used, yet the answer moves done from 1 straight to the total, so a
    // progress display ends full.
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(total, 3u);
    ASSERT_EQ(Events().size(), 1u);
}

TEST_F(EngineTest, ProgressOfProgramIsLinesReadOfTotal)
{
    ASSERT_NO_FATAL_FAILURE(LoadAndPrepareProgram(
        {HexLine(Record(0, 0, {1})), HexLine(Record(0, 1, {2})), HexLine(Record(1, 0, {}))}));
    uint32_t done = 0;
    uint32_t total = 0;
    m_engine.QueryProgress(done, total);
    // Nothing has been sent yet: preparing the command already reads the first chunk, and all
    // three lines fit in it. Progress counts lines read from the file, not lines the device has
    // confirmed.
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(total, 3u);
}

// The next chunk is built while the device takes the one on the wire. What the operator sees
// is the progress of the chunks sent; a run started again meanwhile begins at the first record.
class EngineAheadTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        for (int i = 0; i < 30; ++i)
        {
            m_records.push_back(Record(0, static_cast<uint16_t>(i * 4), {1, 2, 3, static_cast<uint8_t>(i)}));
        }
        m_records.push_back(Record(1, 0, {})); // 31 lines: chunks of 11, 11 and 9
        std::vector<std::string> lines;
        for (const Bytes& record : m_records)
        {
            lines.push_back(HexLine(record));
            m_all.insert(m_all.end(), record.begin(), record.end());
        }
        ASSERT_NO_FATAL_FAILURE(LoadAndPrepareProgram(lines));
    }

    std::vector<Bytes> m_records;
    Bytes m_all;
};

TEST_F(EngineAheadTest, ProgressIsThatOfTheChunksSentNotOfTheOneBuiltAhead)
{
    for (const uint32_t linesSent : {11u, 22u, 31u})
    {
        Loop(); // the answer to the chunk before, then this chunk's first send
        uint32_t done = 0;
        uint32_t total = 0;
        m_engine.QueryProgress(done, total);
        EXPECT_EQ(done, linesSent);
        EXPECT_EQ(total, 31u);
        Answer({CMD_PROGRAM});
    }
    Loop();
    const std::vector<LoaderEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].response.code, CMD_PROGRAM);
    EXPECT_EQ(m_link.WriteCount(), 3u);
}

TEST_F(EngineAheadTest, ARunStartedAgainWhileAChunkIsOnTheWireBeginsAtTheFirstRecord)
{
    Loop();
    Answer({CMD_PROGRAM});
    Loop(); // the second chunk on the wire, the third built ahead
    ASSERT_EQ(m_link.WriteCount(), 2u);
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_PROGRAM, 3, 500));
    m_link.ClearWrites();
    EXPECT_EQ(RunProgram(), m_all);
}

TEST_F(EngineTest, NewCommandWhileWaitingGoesOutWhenTheOldDeadlinePasses)
{
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_GET_VERSION, 30, 200));
    Loop();
    ASSERT_EQ(m_link.WriteCount(), 1u);
    // Preparing a new command replaces the frame but not the running wait, so the erase stays put
    // until the version's deadline at 1200 has passed.
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_ERASE, 3, 5000));
    // The clock limit ends the loop should the erase not go out at all.
    while (m_link.WriteCount() < 2 && g_now < 5000)
    {
        Loop();
    }
    // The erase leaves in the loop that starts at 1201, and that loop moves the clock to 1202.
    EXPECT_EQ(g_now, 1000u + 200 + 2);
    EXPECT_EQ(PayloadOf(m_link.Writes().back()), Bytes{CMD_ERASE});
    // Three attempts less the one just sent: the replaced version command takes nothing from the
    // erase's count.
    EXPECT_EQ(m_engine.GetSnapshot().attemptsLeft, 2);
}

TEST_F(EngineTest, LateVersionAnswerIsReportedButDoesNotCancelTheEraseThatReplacedIt)
{
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_GET_VERSION, 30, 200));
    Loop();
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_ERASE, 3, 5000));
    // The answer belongs to the command that was replaced. It is still reported with its data, but
    // it must not count as the erase's answer, or the erase would be dropped before being sent.
    Answer({CMD_GET_VERSION, 1, 2});
    Loop();
    const std::vector<LoaderEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].response.code, CMD_GET_VERSION);
    EXPECT_EQ(events[0].response.data[1], 2);
    // The erase still goes out once the version's deadline has passed.
    while (m_link.WriteCount() < 2 && g_now < 5000)
    {
        Loop();
    }
    EXPECT_EQ(PayloadOf(m_link.Writes().back()), Bytes{CMD_ERASE});
}

struct WrapCase
{
    uint32_t start;
    uint16_t timeout;
};

// GoogleTest calls this to show the parameter of a failing case and finds it by argument-dependent
// lookup, so it has to stay in the namespace of WrapCase. std::dec is needed because std::hex
// would otherwise apply to the time-out too.
void PrintTo(const WrapCase& c, std::ostream* os)
{
    *os << "start 0x" << std::hex << c.start << std::dec << " timeout " << c.timeout;
}

class EngineWrapTest : public EngineTest, public ::testing::WithParamInterface<WrapCase>
{
};

// Plain unsigned comparison would resend at once when the deadline wraps past zero, and
// never again when the clock wraps after the deadline.
TEST_P(EngineWrapTest, ResendExactlyAfterDeadlineAcrossTheWrap)
{
    // Set before the command is prepared, so that the first send and its deadline are both
    // reckoned from the chosen start.
    g_now = GetParam().start;
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_ERASE, 2, GetParam().timeout));
    Loop();
    ASSERT_EQ(m_link.WriteCount(), 1u);
    // An optional rather than a zero marker, because 0 is a valid resend time here: 0xFFFFFFFA + 5
    // + 1 wraps to exactly 0.
    std::optional<uint32_t> resendTick;
    // About twice the time-out is enough for a correct resend and still ends the loop if none
    // comes.
    for (uint32_t i = 0; i < 2u * GetParam().timeout + 10 && !resendTick; ++i)
    {
        const uint32_t tick = g_now;
        Loop();
        if (m_link.WriteCount() == 2)
        {
            resendTick = tick;
        }
    }
    ASSERT_TRUE(resendTick.has_value());
    // The cast keeps the sum in 32 bits. 0xFFFFFFFF - 100 with a time-out of 200 has its deadline
    // at 99 after the wrap and resends at 100.
    EXPECT_EQ(*resendTick, static_cast<uint32_t>(GetParam().start + GetParam().timeout + 1));
}

INSTANTIATE_TEST_SUITE_P(NearWrap, EngineWrapTest,
                         ::testing::Values(WrapCase{0xFFFFFFFFu - 100, 200}, WrapCase{0xFFFFFFFAu, 5},
                                           WrapCase{0xFFFFFFFEu, 1}, WrapCase{0xFFFFFF00u, 5000}));

struct OversizeCase
{
    const char* name;
    // For a raw line this is the length of the whole line, not of a data field.
    size_t dataBytes; // data bytes per record
    uint8_t fill;     // 0x10 etc. to force escaping
    size_t records;
    bool rawLine; // line carries exactly the bytes, no valid record structure
};

class EngineOversizeTest : public EngineTest, public ::testing::WithParamInterface<OversizeCase>
{
};

TEST_P(EngineOversizeTest, LongRecordsNeverOverflowAndGoOutInFileOrder)
{
    const OversizeCase& c = GetParam();
    std::vector<std::string> lines;
    Bytes all;
    for (size_t i = 0; i < c.records; ++i)
    {
        Bytes record;
        if (c.rawLine)
        {
            // Bypasses Record, so the line has neither a matching count nor a checksum; the engine
            // must pass its bytes on as they are.
            record.assign(c.dataBytes, c.fill);
            record[0] = static_cast<uint8_t>(i); // tell the records apart
        }
        else
        {
            // Parentheses matter: braces would make a vector of two bytes instead of dataBytes
            // copies of fill.
            Bytes data(c.dataBytes, c.fill);
            data[0] = static_cast<uint8_t>(i);
            record = Record(0, static_cast<uint16_t>(i), data);
        }
        lines.push_back(HexLine(record));
        all.insert(all.end(), record.begin(), record.end());
    }
    ASSERT_NO_FATAL_FAILURE(LoadAndPrepareProgram(lines));
    size_t chunks = 0;
    EXPECT_EQ(RunProgram(&chunks), all);
    for (const Bytes& payload : SentPayloads())
    {
        // The two extra bytes are the CRC, which has to fit in the same buffer behind the payload.
        EXPECT_LE(payload.size() + 2, PAYLOAD_BUFFER_SIZE);
    }
    // Makes sure the case really splits the file. With 5 or 7 records the limit of 11 per chunk is
    // not reached, so the split must come from their size.
    EXPECT_GT(chunks, 1u);
}

// A record adds 5 bytes to its data: 255 gives 260, and seven of those are 1820 bytes. Fills of
// 0x10, 0x01 and 0x04 nearly double on the wire, while 0x55 stays as it is and tests the unescaped
// size alone.
INSTANTIATE_TEST_SUITE_P(Records, EngineOversizeTest,
                         ::testing::Values(OversizeCase{"Data200Escaped", 200, 0x10, 12, false},
                                           OversizeCase{"Data200Plain", 200, 0x55, 12, false},
                                           OversizeCase{"Data255Escaped", 255, 0x01, 7, false},
                                           OversizeCase{"Line496Escaped", 496, 0x04, 5, true},
                                           OversizeCase{"Data85Escaped", 85, 0x10, 23, false}),
                         CaseName);

TEST_F(EngineTest, NewRunStartsAtTheFirstRecordEvenWithOneHeldBack)
{
    std::vector<std::string> lines;
    std::vector<Bytes> records;
    for (int i = 0; i < 6; ++i)
    {
        // Six records of 205 bytes, each with its own first data byte, so that a chunk opening
        // with the wrong record cannot pass for the right one.
        Bytes data(200, 0x10);
        data[0] = static_cast<uint8_t>(i);
        records.push_back(Record(0, static_cast<uint16_t>(i), data));
        lines.push_back(HexLine(records.back()));
    }
    CTempHexFile file(lines);
    ASSERT_TRUE(m_engine.LoadHexFile(file.Path()));
    for (int run = 0; run < 2; ++run)
    {
        // The second round prepares again without the first having been sent or answered. A record
        // read but left over for the first run's next chunk must be forgotten, or the new run
        // would open with it.
        ASSERT_TRUE(m_engine.PrepareCommand(CMD_PROGRAM, 3, 500));
        uint8_t frame[TX_FRAME_SIZE];
        // Looks at the prepared frame directly, without a send pass, so nothing depends on the
        // link.
        const uint16_t length = m_engine.CopyTxFrame(frame, sizeof frame);
        const Bytes payload = PayloadOf(Bytes(frame, frame + length));
        // Also guards the comparison below, which reads the first record's full length from the
        // payload behind the code byte.
        ASSERT_GT(payload.size(), 1 + records[0].size());
        EXPECT_TRUE(std::equal(records[0].begin(), records[0].end(), payload.begin() + 1)) << "run " << run;
    }
}

TEST_F(EngineTest, TraceSeesSentFramesAndReceivedBytes)
{
    std::vector<std::pair<TraceDirection, Bytes>> trace;
    // The hook copies the bytes while it runs, so the checks do not depend on the engine's buffers
    // staying unchanged afterwards.
    m_engine.SetTraceHook([&](TraceDirection direction, const uint8_t* bytes, size_t length)
                          { trace.emplace_back(direction, Bytes(bytes, bytes + length)); });
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_ERASE, 3, 5000));
    Loop();
    const Bytes answer = FrameOf({CMD_ERASE});
    m_link.QueueRead(answer);
    Loop();
    // Two loops give just two entries, so passes that send or read nothing leave no trace. Both
    // entries hold wire bytes, with framing and CRC.
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].first, TraceDirection::Sent);
    EXPECT_EQ(trace[0].second, (Bytes{0x01, 0x02, 0x42, 0x20, 0x04}));
    EXPECT_EQ(trace[1].first, TraceDirection::Received);
    EXPECT_EQ(trace[1].second, answer);
}

TEST(EngineLinkTest, LinkKindOutsideTheTableIsNeverOpen)
{
    CLoaderEngine engine;
    // One value past the known kinds and one below them, to cover both ends of the lookup.
    for (const int kind : {7, -1})
    {
        LinkSettings settings;
        settings.kind = static_cast<LinkKind>(kind);
        EXPECT_FALSE(engine.OpenLink(MakeLink(settings))) << kind;
        EXPECT_FALSE(engine.IsLinkOpen()) << kind;
        EXPECT_EQ(engine.LinkAs<CHidLink>(), nullptr) << "no device whose removal could match";
    }
    // A command can be prepared with no link open; the passes then have to cope with a frame that
    // has nowhere to go.
    ASSERT_TRUE(engine.PrepareCommand(CMD_ERASE, 3, 200));
    engine.ReceivePass(); // reads nothing from no link
    engine.SendPass();    // and writes nothing to it
    engine.CloseLink();
}

// A link that has seen its other end go away in the way the test says.
class CGoneLink : public CFakeByteLink
{
public:
    explicit CGoneLink(LinkGone gone) : m_gone(gone) {}
    LinkGone Gone() const override { return m_gone; }
    std::string Name() const override { return "/dev/gone-link"; }

private:
    LinkGone m_gone;
};

struct GoneCase
{
    const char* name;
    LinkGone gone;
    // Whether a DeviceLost event is expected; of the four states only Removed brings one.
    bool reported;
};

class EngineGoneTest : public ::testing::TestWithParam<GoneCase>
{
};

// Only a removed device ends the session: a hung-up line or a refused port may come back, and
// the front end explains them when the attempts run out.
TEST_P(EngineGoneTest, OnlyARemovedDeviceIsReportedLostByTheLinksName)
{
    CLoaderEventQueue events;
    CLoaderEngine engine;
    engine.StartWorker(&events); // records the sink; the passes are stepped below
    // Stopped before the link is handed over, so no other thread can run a pass on it or add
    // events during the test.
    engine.StopWorker();
    GiveLink<CGoneLink>(engine, GetParam().gone);

    // The link stays gone through all three passes, yet the count below allows one event at most:
    // the loss is reported once, not on each pass.
    for (int i = 0; i < 3; ++i)
    {
        engine.ReceivePass();
    }
    std::vector<LoaderEvent> lost;
    // TryPop returns an empty optional once the queue is drained, which ends the loop.
    while (auto event = events.TryPop())
    {
        EXPECT_EQ(event->kind, LoaderEvent::Kind::DeviceLost);
        lost.push_back(*event);
    }
    ASSERT_EQ(lost.size(), GetParam().reported ? 1u : 0u);
    if (!lost.empty())
    {
        EXPECT_EQ(lost[0].devicePath, "/dev/gone-link");
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, EngineGoneTest,
                         ::testing::Values(GoneCase{"StillThere", LinkGone::No, false},
                                           GoneCase{"Removed", LinkGone::Removed, true},
                                           GoneCase{"HungUp", LinkGone::HungUp, false},
                                           GoneCase{"Refused", LinkGone::Refused, false}),
                         CaseName);

// A HID device that enumerates, opens, and then fails every read as an unplugged one does.
class CVanishingHid : public IHidBackend
{
public:
    std::vector<HidDeviceInfo> Enumerate() override { return {DefaultIdsDevice("/dev/hidraw-test")}; }
    // Any non-null pointer will do as the handle, since the other methods ignore it; null would
    // stand for a failed open.
    HidHandle OpenPath(const char*, int*) override { return this; }
    int Write(HidHandle, const uint8_t*, size_t length) override { return static_cast<int>(length); }
    // A negative result means a read error, while 0 would only mean that nothing arrived in time.
    int ReadTimeout(HidHandle, uint8_t*, size_t, int) override { return -1; }
    void Close(HidHandle) override {}
};

TEST(EngineHidTest, DeviceLostIsReportedOncePerOpen)
{
    CVanishingHid backend;
    CLoaderEventQueue events;
    CLoaderEngine engine;
    engine.StartWorker(&events);
    engine.StopWorker();
    // Drains whatever starting and stopping the worker may have queued, so that the first event
    // popped below comes from the receive passes.
    while (events.TryPop())
    {
    }

    // The second round shows that the once-only rule belongs to an open link: opening again must
    // allow a new report.
    for (int open = 0; open < 2; ++open)
    {
        ASSERT_TRUE(engine.OpenLink(MakeLink(LinkSettings::Usb(0x4D8, 0xF7A8), &backend)));
        // Every one of these reads fails, but only a single event may be queued.
        for (int i = 0; i < 3; ++i)
        {
            engine.ReceivePass();
        }
        auto event = events.TryPop();
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->kind, LoaderEvent::Kind::DeviceLost);
        EXPECT_EQ(event->devicePath, "/dev/hidraw-test");
        EXPECT_FALSE(events.TryPop().has_value());
        // Losing the device does not close the link: it can still be asked for its path, and it
        // stays until CloseLink.
        const CHidLink* link = engine.LinkAs<CHidLink>();
        ASSERT_NE(link, nullptr);
        // The path matches although its letter case differs from the one enumerated, so a removal
        // notice spelled differently still finds its link.
        EXPECT_TRUE(link->MatchesDevicePath("/dev/HIDRAW-test"));
        engine.CloseLink();
    }
}
} // namespace
