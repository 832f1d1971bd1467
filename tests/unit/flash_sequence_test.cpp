// The flash sequence on a real worker thread, over a scripted byte link whose answers come from
// an in-process simulated bootloader (or from nothing, or from a script).
#include "harness/HexWriter.h"
#include "links/LinkFactory.h"
#include "protocol/FailureLines.h"
#include "protocol/FlashDriver.h"
#include "sim/BootSim.h"
#include "support/EngineFakes.h"
#include "support/HexTempFile.h"
#include "support/LoaderAnswer.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// The verify verdict itself: only a verify answer carrying the image's whole CRC, for an image
// with data, passes. A verdict that looked at one byte, or passed an image without data, would
// call 1 in 256 wrong flashes (or every flash of a file that verifies nothing) good.
struct VerdictCase
{
    const char* name;
    uint8_t code;
    uint8_t dataLength;
    uint16_t deviceCrc;
    bool imageValid;
    bool passes;
};

void PrintTo(const VerdictCase& c, std::ostream* out)
{
    *out << c.name;
}

class VerifyVerdictTest : public ::testing::TestWithParam<VerdictCase>
{
};

constexpr uint16_t kImageCrc = 0x6052;

TEST_P(VerifyVerdictTest, PassesOnlyTheWholeCrcOfAnImageWithData)
{
    const VerdictCase& c = GetParam();
    LoaderResponse answer;
    answer.code = c.code;
    answer.dataLength = c.dataLength;
    answer.data[0] = uint8_t(c.deviceCrc & 0xFF);
    answer.data[1] = uint8_t(c.deviceCrc >> 8);
    EXPECT_EQ(VerifyPasses(answer, c.imageValid, kImageCrc), c.passes);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VerifyVerdictTest,
    ::testing::Values(VerdictCase{"SameCrc", CMD_VERIFY, 2, kImageCrc, true, true},
                      VerdictCase{"HighByteDiffers", CMD_VERIFY, 2, kImageCrc ^ 0x0100, true, false},
                      VerdictCase{"LowByteDiffers", CMD_VERIFY, 2, kImageCrc ^ 0x0001, true, false},
                      VerdictCase{"BytesSwapped", CMD_VERIFY, 2, 0x5260, true, false},
                      VerdictCase{"OneByteOnly", CMD_VERIFY, 1, kImageCrc, true, false},
                      VerdictCase{"NoCrc", CMD_VERIFY, 0, kImageCrc, true, false},
                      VerdictCase{"ImageWithoutData", CMD_VERIFY, 2, kImageCrc, false, false},
                      VerdictCase{"AnotherCommandsAnswer", CMD_PROGRAM, 2, kImageCrc, true, false}),
    CaseName);

// A clock that runs 50 ms per look, so attempts and time-outs of seconds pass in moments.
std::atomic<uint32_t> g_tick{1};
// Returns the value before the addition: 1, 51, 101 and so on, so a time-out of one second passes
// after about 20 looks, however long they really take. The counter is not reset between tests, so
// only differences between ticks mean anything.
uint32_t FastTick()
{
    return g_tick.fetch_add(50);
}

class CRecordingObserver final : public IFlashObserver
{
public:
    void OnLog(const std::string& text, bool failure) override
    {
        events.push_back((failure ? "fail: " : "log: ") + text);
    }
    void OnStepStarted(FlashStepKind step) override
    {
        events.push_back(std::string("start ") + StepName(step));
    }
    void OnProgress(FlashStepKind, uint32_t done, uint32_t total) override
    {
        if (done < lastDone)
            progressWentBack = true;
        lastDone = done;
        lastTotal = total;
    }
    void OnStepFinished(const FlashStepEnd& end) override
    {
        events.push_back(std::string("end ") + StepName(end.step) + " " + OutcomeName(end.outcome) +
                         (end.reason.empty() ? "" : " (" + end.reason + ")"));
    }

    std::vector<std::string> events;
    uint32_t lastDone = 0;
    uint32_t lastTotal = 0;
    bool progressWentBack = false;
};

class FlashSequenceTest : public ::testing::Test
{
protected:
    FlashSequenceTest()
    {
        // Both settings are made before a test calls Open, so the worker has the fast clock and
        // the short idle wait from its start.
        m_engine.SetTickSource(FastTick);
        m_link.SetIdleWait(std::chrono::milliseconds(1));
    }

    // The device answers as the simulated bootloader does; `script` may replace an answer.
    void AnswerAsDevice(const SimOptions& options = SimOptions())
    {
        m_device = std::make_unique<CBootSim>(options);
        m_link.SetResponder(
            [this](const Bytes& written, std::deque<Bytes>& reads)
            {
                // One write may lead to several events. Those without an answer queue nothing,
                // which the engine meets as silence; the bytes of the others are copied into a
                // read of their own.
                m_device->Feed(written.data(), written.size(),
                               [&](const SimEvent& event)
                               {
                                   if (event.answer != nullptr)
                                       reads.emplace_back(event.answer, event.answer + event.answerLength);
                               });
            });
    }

    // The scripted link, opened as any link is.
    void Open() { ASSERT_EQ(m_sequence.Open(std::move(m_unopenedLink)), FlashOutcome::Ok); }

    void LoadFirmware(size_t size)
    {
        // The bytes are kept in m_firmware so that a test can compare them with the device's flash
        // afterwards. The file gives addresses from 0x1D000000, while the tests meet the same
        // bytes from 0x9D000000 on.
        m_firmware = MakeSampleFirmware(size, 77);
        m_file =
            std::make_unique<CHexTempFile>(WriteIntelHex(m_firmware.data(), m_firmware.size(), 0x1D000000));
        ASSERT_TRUE(m_engine.LoadHexFile(m_file->Path()));
    }

    // Counts frames sent, not steps done, so each resend of an unanswered command adds one.
    size_t WritesOf(uint8_t code)
    {
        size_t count = 0;
        // The empty check must come first, since the code is read from byte 0 of the payload.
        for (const Bytes& frame : m_link.Writes())
            count += !PayloadOf(frame).empty() && PayloadOf(frame)[0] == code;
        return count;
    }

    // Declared before the engine so they outlive its worker.
    std::unique_ptr<CBootSim> m_device;
    CRecordingObserver m_observer;
    // The engine's from Open on, and it lives as long as the engine.
    std::unique_ptr<CFakeByteLink> m_unopenedLink = std::make_unique<CFakeByteLink>();
    CFakeByteLink& m_link = *m_unopenedLink;
    CLoaderEngine m_engine;
    CFlashDriver m_sequence{m_engine, m_observer};
    std::vector<uint8_t> m_firmware;
    std::unique_ptr<CHexTempFile> m_file;
};

TEST_F(FlashSequenceTest, WholeFlashLeavesTheFirmwareAndReportsEachStep)
{
    AnswerAsDevice();
    LoadFirmware(3000);
    Open();

    // Called separately because Flash does not include it: the start and end of the version step
    // appear once in the list below, before the erase.
    ASSERT_EQ(m_sequence.Version(), FlashOutcome::Ok);
    VerifyResult verify;
    EXPECT_EQ(m_sequence.Flash(false, verify), FlashOutcome::Ok);

    EXPECT_TRUE(verify.verified);
    EXPECT_EQ(m_sequence.FirmwareVersion(), "1.0");
    // Compared in full, so an extra, missing or reordered event fails. The texts must match to the
    // letter, including the line break that opens the last log line.
    const std::vector<std::string> expected{
        "start version",
        "log: Please reset device and invoke bootloader",
        "log: Device connected",
        "log: Bootloader Firmware Version: 1.0",
        "end version ok",
        "start erase",
        "log: Flash Erased",
        "end erase ok",
        "start program",
        "log: Programming completed",
        "end program ok",
        "start verify",
        "log: Verification successfull",
        "end verify ok",
        "start run",
        "log: \nCommand issued to run application",
        "end run ok",
    };
    EXPECT_EQ(m_observer.events, expected);
    EXPECT_FALSE(m_observer.progressWentBack);
    EXPECT_EQ(m_observer.lastDone, m_observer.lastTotal);
    // Covers the 3000 bytes of the image, from the start of the device's flash.
    EXPECT_TRUE(std::equal(m_firmware.begin(), m_firmware.end(), m_device->Flash()));
    EXPECT_EQ(WritesOf(CMD_RUN), 1u);
}

// How each failure ends the flash: its outcome, what the log and the step's reason say, and
// whether the application is started.
struct FailureCase
{
    const char* name;
    uint32_t stuckByte; // a worn cell in the device: the verify compares unequal
    bool silentOnErase; // the device never answers an erase
    bool shortVerify;   // the verify answer carries no CRC
    bool runAnyway;
    // What Flash returns, which can differ from the end of the last step: with runAnyway the run
    // step ends ok and the outcome is still VerifyFailed.
    FlashOutcome outcome;
    const char* lastEnd; // the last step's end event
    bool runIssued;
};

class FlashSequenceFailureTest : public FlashSequenceTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(FlashSequenceFailureTest, EndsAsTheWindowWould)
{
    const FailureCase& c = GetParam();
    SimOptions options;
    options.stuckByte = c.stuckByte;
    AnswerAsDevice(options);
    if (c.silentOnErase || c.shortVerify)
    {
        auto device = [this](const Bytes& written, std::deque<Bytes>& reads)
        {
            m_device->Feed(written.data(), written.size(),
                           [&](const SimEvent& event)
                           {
                               if (event.answer != nullptr)
                                   reads.emplace_back(event.answer, event.answer + event.answerLength);
                           });
        };
        m_link.SetResponder(
            [device, c](const Bytes& written, std::deque<Bytes>& reads)
            {
                const Bytes payload = PayloadOf(written);
                if (c.silentOnErase && payload.at(0) == CMD_ERASE)
                    return;
                if (c.shortVerify && payload.at(0) == CMD_VERIFY)
                {
                    reads.push_back(FrameOf({CMD_VERIFY}));
                    return;
                }
                device(written, reads);
            });
    }
    LoadFirmware(600);
    Open();

    VerifyResult verify;
    EXPECT_EQ(m_sequence.Flash(c.runAnyway, verify), c.outcome);
    ASSERT_FALSE(m_observer.events.empty());
    std::string lastEnd;
    for (const std::string& event : m_observer.events)
        if (event.rfind("end ", 0) == 0)
            lastEnd = event;
    EXPECT_EQ(lastEnd, c.lastEnd);
    EXPECT_EQ(WritesOf(CMD_RUN), c.runIssued ? 1u : 0u);
    if (c.silentOnErase)
    {
        EXPECT_EQ(WritesOf(CMD_ERASE), FlashStep::Erase.attempts);
        // Nothing answered the erase: the board may still hold its application.
        EXPECT_EQ(m_observer.events.back(), std::string("fail: ") + kMaybeIncompleteApplication);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashSequenceFailureTest,
    ::testing::Values(
        FailureCase{"SilentErase", 0, true, false, false, FlashOutcome::NoAnswer,
                    "end erase no-answer (erase: no answer from test link after 3 attempts of 5000 ms)",
                    false},
        FailureCase{"WornCell", 0x9D000010, false, false, false, FlashOutcome::VerifyFailed,
                    "end verify verify-failed", false},
        FailureCase{"WornCellRunAnyway", 0x9D000010, false, false, true, FlashOutcome::VerifyFailed,
                    "end run ok", true},
        FailureCase{"VerifyAnswerWithoutCrc", 0, false, true, false, FlashOutcome::VerifyFailed,
                    "end verify verify-failed (the verify answer carried no CRC)", false}),
    CaseName);

// A worn cell: the last pass's failed verify is narrowed down, with further verifies that
// stay inside the file's range, to the page that holds it; a pass that is retried is not.
TEST_F(FlashSequenceTest, FailedVerifyOfTheLastPassIsNarrowedToThePageOfTheWornCell)
{
    SimOptions options;
    // 0xA10 is 2576, which falls in the third 1 KiB page, 0x800 to 0xBFF. That is the page
    // expected below.
    options.stuckByte = 0x9D000A10;
    AnswerAsDevice(options);
    LoadFirmware(5000); // 0x9D000000-0x9D001387
    Open();
    // One retry makes two passes. Both fail on the worn cell, and only the second may be followed
    // by narrowing.
    m_sequence.SetRetries(1);
    m_sequence.SetLocateDifferences(true);

    VerifyResult verify;
    EXPECT_EQ(m_sequence.Flash(false, verify), FlashOutcome::VerifyFailed);

    ASSERT_TRUE(verify.located);
    EXPECT_EQ(verify.differing.runs, (std::vector<AddressRun>{{0x9D000800, 0x400}}));
    EXPECT_FALSE(verify.differing.cutShort);
    const std::vector<std::string> tail(m_observer.events.end() - 3, m_observer.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"fail: Verification failed",
                                              "fail: Differs in 0x9D000800-0x9D000BFF (1 KiB), 1 page in all",
                                              "end verify verify-failed"}));
    // Two passes' verifies, then the narrowing's, each within the range of the first.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    // Puts four bytes together with the lowest first: 00 08 00 9D gives 0x9D000800.
    const auto le32 = [](const uint8_t* at)
    { return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24; };
    for (const Bytes& frame : m_link.Writes())
    {
        const Bytes payload = PayloadOf(frame);
        // After the command byte come the start address at offset 1 and the length at offset 5,
        // four bytes each.
        if (!payload.empty() && payload[0] == CMD_VERIFY)
            ranges.emplace_back(le32(payload.data() + 1), le32(payload.data() + 5));
    }
    // `requests` counts the narrowing's verifies only, hence the 2 for the passes. The ASSERT also
    // guarantees that ranges[0] and ranges[1] exist.
    ASSERT_EQ(ranges.size(), 2 + verify.differing.requests);
    EXPECT_EQ(ranges[0], ranges[1]);
    const auto [start, length] = ranges[0];
    for (const auto& [partStart, partLength] : ranges)
    {
        EXPECT_GE(partStart, start);
        // Added in 64 bits, so that an end beyond the 32-bit range cannot wrap round and pass as
        // small.
        EXPECT_LE(uint64_t(partStart) + partLength, uint64_t(start) + length);
    }
}

// Fed by hand, as the window feeds it: a copy of the failed verify's answer that comes after
// the narrowing has asked for its first half is no answer to that half.
TEST_F(FlashSequenceTest, ALateCopyOfTheVerifyAnswerIsNoAnswerToTheNarrowing)
{
    LoadFirmware(5000); // the engine has no link: it only prepares what it is asked
    CFlashSequence sequence(m_engine, m_observer);
    sequence.Start(FlashOperation::Verify);
    LoaderEvent answer;
    answer.response = Answer(CMD_VERIFY, 0x12, 0x34); // not the image's CRC
    answer.response.request = m_engine.Request();
    sequence.OnEvent(answer);
    const uint32_t firstHalf = m_engine.Request();
    ASSERT_GT(firstHalf, answer.response.request) << "no narrowing began";

    sequence.OnEvent(answer);
    EXPECT_EQ(m_engine.Request(), firstHalf) << "the copy was taken for the first half's answer";
    answer.response.request = firstHalf;
    sequence.OnEvent(answer);
    EXPECT_GT(m_engine.Request(), firstHalf) << "the first half's own answer was not taken";
    EXPECT_TRUE(sequence.Busy());
}

TEST_F(FlashSequenceTest, StopEndsTheStepInProgress)
{
    LoadFirmware(64); // the device never answers
    Open();
    std::atomic<int> looks{0};
    m_sequence.SetStopCheck([&] { return ++looks > 3; });

    EXPECT_EQ(m_sequence.Erase(), FlashOutcome::Interrupted);
    const std::vector<std::string> tail(m_observer.events.end() - 2, m_observer.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"end erase interrupted (interrupted)",
                                              std::string("fail: ") + kMaybeIncompleteApplication}));
}

TEST_F(FlashSequenceTest, ProgramWithoutRecordsSendsNothing)
{
    AnswerAsDevice();
    Open();

    // No file was loaded. The device would have answered, so the zero count below shows that the
    // sequence itself held the command back.
    EXPECT_EQ(m_sequence.Program(), FlashOutcome::NothingToProgram);
    EXPECT_EQ(WritesOf(CMD_PROGRAM), 0u);
}

TEST_F(FlashSequenceTest, LinkThatDoesNotOpenStartsNoWorker)
{
    // Uses a link of its own with a path that does not exist; the fixture's scripted link stays
    // unopened.
    EXPECT_EQ(m_sequence.Open(MakeLink(LinkSettings::Serial("/nonexistent/ttyTOVIK"))),
              FlashOutcome::LinkNotOpened);
    EXPECT_FALSE(m_engine.IsWorkerRunning());
}
} // namespace
