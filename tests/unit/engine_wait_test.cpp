// The worker waits on its link instead of polling: it sleeps while nothing can happen and wakes
// for a prepared command, an answer or a deadline. A command's first send drops what the link
// received before it; a resend keeps it, so a late answer to an earlier attempt still counts.
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"
#include "links/HidLink.h"
#include "links/LinkFactory.h"
#include "links/UdpLink.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"
#include "sim/BootSim.h"
#include "support/EngineFakes.h"
#include "support/EngineTest.h"
#include "support/HexTempFile.h"
#include "support/NamedCases.h"
#include "support/PeerSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

// Generous: only reached when something is broken.
constexpr auto kEventWait = 10s;

// ---- Stale input, passes stepped by hand over the scripted link --------------------------

// A device behind the scripted link runs one program step: the n-th program frame (from 1)
// gets `answers(n)` copies of its answer, and 0 loses the request on its way. Stepped by hand
// until the step reports; `looks` counts the reads the send passes made for stale input.
struct ProgramStep
{
    std::vector<LoaderEvent> events;
    int programFrames = 0;
    size_t looks = 0;
};

class StaleInputTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        m_engine.SetTraceHook(
            [this](TraceDirection direction, const uint8_t* bytes, size_t length)
            {
                if (direction == TraceDirection::Discarded)
                    m_discarded.insert(m_discarded.end(), bytes, bytes + length);
            });
    }

    Bytes m_discarded;

    ProgramStep RunProgramStep(CBootSim& device, const std::vector<uint8_t>& firmware,
                               const std::function<int(int)>& answers)
    {
        ProgramStep step;
        m_link.SetResponder(
            [&](const Bytes& written, std::deque<Bytes>& reads)
            {
                const Bytes payload = PayloadOf(written);
                const int copies =
                    !payload.empty() && payload[0] == CMD_PROGRAM ? answers(++step.programFrames) : 1;
                if (copies == 0)
                    return;
                device.Feed(written.data(), written.size(),
                            [&](const SimEvent& event)
                            {
                                for (int copy = 0; copy < copies; ++copy)
                                    reads.emplace_back(event.answer, event.answer + event.answerLength);
                            });
            });
        CHexTempFile file(WriteIntelHex(firmware.data(), firmware.size(), 0x1D000000));
        EXPECT_TRUE(m_engine.LoadHexFile(file.Path()));
        EXPECT_TRUE(m_engine.PrepareCommand(CMD_PROGRAM, 3, 500));
        const size_t readsBefore = m_link.ReadCalls();
        size_t receivePasses = 0;
        for (int loop = 0; loop < 100000 && step.events.empty(); ++loop)
        {
            m_engine.ReceivePass();
            ++receivePasses;
            m_engine.SendPass();
            ++g_now;
            step.events = Events();
        }
        step.looks = m_link.ReadCalls() - readsBefore - receivePasses;
        m_link.SetResponder(nullptr);
        return step;
    }
};

const Bytes kEraseAnswer = FrameOf({CMD_ERASE});
const Bytes kHead(kEraseAnswer.begin(), kEraseAnswer.begin() + 2);
const Bytes kTail(kEraseAnswer.begin() + 2, kEraseAnswer.end());

struct StaleCase
{
    const char* name;
    bool resend;   // the send in question is the command's second, not its first
    Bytes begun;   // taken into the decoder before that send
    Bytes unread;  // still in the link at that send
    Bytes after;   // arrives after it
    bool answered; // the erase answer is reported
};

class StaleInputCaseTest : public StaleInputTest, public ::testing::WithParamInterface<StaleCase>
{
};

TEST_P(StaleInputCaseTest, FirstSendDropsWhatCameBeforeAResendDoesNot)
{
    const StaleCase& c = GetParam();
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_ERASE, 3, 200));
    if (c.resend)
    {
        m_engine.SendPass();
        g_now += 201;
    }
    if (!c.begun.empty())
    {
        m_link.QueueRead(c.begun);
        m_engine.ReceivePass();
    }
    if (!c.unread.empty())
        m_link.QueueRead(c.unread);
    m_engine.SendPass();
    ASSERT_EQ(m_link.WriteCount(), c.resend ? 2u : 1u);
    if (!c.after.empty())
        m_link.QueueRead(c.after);
    for (int i = 0; i < 3; ++i)
        m_engine.ReceivePass();

    const std::vector<LoaderEvent> events = Events();
    if (c.answered)
    {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, LoaderEvent::Kind::Response);
        EXPECT_EQ(events[0].response.code, CMD_ERASE);
    }
    else
    {
        EXPECT_TRUE(events.empty());
    }
    EXPECT_EQ(m_discarded, c.resend ? Bytes{} : c.unread);
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, StaleInputCaseTest,
    ::testing::Values(StaleCase{"AnswerWaitingAtTheFirstSend", false, {}, kEraseAnswer, {}, false},
                      StaleCase{"AnswerWaitingAtAResend", true, {}, kEraseAnswer, {}, true},
                      StaleCase{"FrameBegunBeforeTheFirstSend", false, kHead, {}, kTail, false},
                      StaleCase{"FrameBegunBeforeAResend", true, kHead, {}, kTail, true},
                      StaleCase{"AnswerAfterTheFirstSend", false, {}, {}, kEraseAnswer, true}),
    CaseName);

void ExpectProgrammed(const ProgramStep& step, const std::vector<uint8_t>& firmware, const CBootSim& device)
{
    ASSERT_EQ(step.events.size(), 1u);
    EXPECT_EQ(step.events[0].kind, LoaderEvent::Kind::Response);
    EXPECT_EQ(step.events[0].response.code, CMD_PROGRAM);
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), device.Flash()))
        << "a chunk was taken as answered that the device never had";
}

// Every answer comes twice and one chunk is lost on its way. Taken for the lost chunk's
// acknowledgement, the duplicate of the answer before it would leave that chunk out of the
// flash while the run still ended as complete.
TEST_F(StaleInputTest, DuplicatedAnswersNeverAcknowledgeALostChunk)
{
    CBootSim device(SimOptions{});
    const std::vector<uint8_t> firmware = MakeSampleFirmware(2048, 5);
    const ProgramStep step = RunProgramStep(device, firmware, [](int frame) { return frame == 3 ? 0 : 2; });
    ExpectProgrammed(step, firmware, device);
    EXPECT_GT(step.programFrames, 3) << "the lost chunk was never sent again";
}

// Looking for stale input costs a read that finds nothing (and a yield) a request. A line that
// answers once is looked at while on probation, then only every so many requests.
TEST_F(StaleInputTest, ALineThatAnswersOnceIsLookedAtOnProbationThenNowAndThen)
{
    CBootSim device(SimOptions{});
    const std::vector<uint8_t> firmware = MakeSampleFirmware(32 * 1024, 6);
    const ProgramStep step = RunProgramStep(device, firmware, [](int) { return 1; });
    ExpectProgrammed(step, firmware, device);
    const size_t rest = size_t(step.programFrames) - CAnswerCopies::PROBATION_LOOKS;
    EXPECT_GE(step.looks, size_t(CAnswerCopies::PROBATION_LOOKS) + rest / CAnswerCopies::RECHECK_EVERY);
    EXPECT_LE(step.looks, size_t(CAnswerCopies::PROBATION_LOOKS) + rest / CAnswerCopies::RECHECK_EVERY + 1);
}

// A line that begins to double answers after its probation: until a recheck sees a copy, each
// copy acknowledges the next chunk early. Once seen, a lost chunk is sent again as on a line
// that doubled from the start.
TEST_F(StaleInputTest, ALineThatBeginsToDoubleAnswersIsCaughtByARecheck)
{
    constexpr int kDoublingFrom = CAnswerCopies::PROBATION_LOOKS + 4;
    constexpr int kLost = kDoublingFrom + CAnswerCopies::RECHECK_EVERY + 8;
    CBootSim device(SimOptions{});
    const std::vector<uint8_t> firmware = MakeSampleFirmware(16 * 1024, 7);
    const ProgramStep step = RunProgramStep(device, firmware,
                                            [](int frame) {
                                                return frame == kLost ? 0 : frame >= kDoublingFrom ? 2 : 1;
                                            });
    ASSERT_GT(step.programFrames, kLost);
    ExpectProgrammed(step, firmware, device);
}

// Answers slower than the chunk time-out: every chunk goes out twice and is answered twice, the
// copy long after the first answer. One chunk is lost on its first send. Had the next chunk
// gone out at the first answer, the late copy would have acknowledged the lost one.
TEST_F(StaleInputTest, ALateCopyOfAResentChunksAnswerAcknowledgesNothing)
{
    constexpr uint32_t kAnswerMs = 600;
    CBootSim device(SimOptions{});
    std::deque<std::pair<uint32_t, Bytes>> inFlight; // due time, answer
    int programFrames = 0;
    m_link.SetResponder(
        [&](const Bytes& written, std::deque<Bytes>&)
        {
            const Bytes payload = PayloadOf(written);
            if (!payload.empty() && payload[0] == CMD_PROGRAM && ++programFrames == 3)
                return; // lost on the way
            device.Feed(written.data(), written.size(),
                        [&](const SimEvent& event)
                        {
                            for (int copy = 0; copy < event.answerCopies; ++copy)
                                inFlight.emplace_back(g_now + kAnswerMs,
                                                      Bytes(event.answer, event.answer + event.answerLength));
                        });
        });
    const std::vector<uint8_t> firmware = MakeSampleFirmware(1024, 9);
    CHexTempFile file(WriteIntelHex(firmware.data(), firmware.size(), 0x1D000000));
    ASSERT_TRUE(m_engine.LoadHexFile(file.Path()));
    // Enough attempts that an answer slower than the time-out still comes before the last one.
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_PROGRAM, 5, 500));

    std::vector<LoaderEvent> events;
    for (int loop = 0; loop < 100000 && events.empty(); ++loop)
    {
        while (!inFlight.empty() && inFlight.front().first <= g_now)
        {
            m_link.QueueRead(inFlight.front().second);
            inFlight.pop_front();
        }
        Loop();
        events = Events();
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, LoaderEvent::Kind::Response);
    EXPECT_EQ(events[0].response.code, CMD_PROGRAM);
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), device.Flash()))
        << "a late copy acknowledged a chunk the device never had";
}

// ---- The worker thread over a link with a descriptor ---------------------------------------

// A non-blocking pipe, both ends closed with it: the device side writes, the worker's side
// polls readable while bytes wait.
class CPipe
{
public:
    CPipe() { m_ready = ::pipe2(m_fds, O_NONBLOCK | O_CLOEXEC) == 0; }
    ~CPipe()
    {
        if (m_ready)
        {
            ::close(m_fds[0]);
            ::close(m_fds[1]);
        }
    }
    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    bool Ready() const { return m_ready; }
    int ReadEnd() const { return m_fds[0]; }
    int WriteEnd() const { return m_fds[1]; }

private:
    int m_fds[2] = {-1, -1};
    bool m_ready = false;
};

// A byte link with a descriptor, as the serial and UDP links have: the device's answers wait in
// a pipe until the worker reads them, and the worker can sleep on the pipe until they come.
class CPipeLink : public CTestLink
{
public:
    using Answerer = std::function<Bytes(const Bytes& written)>;

    bool Ready() const { return m_pipe.Ready(); }
    LinkWaitHandle WaitHandle() const override { return m_pipe.ReadEnd(); }

    uint16_t Read(uint8_t* buffer, int32_t size, int /*waitMs*/) override
    {
        m_reads.fetch_add(1, std::memory_order_relaxed);
        const ssize_t n = ::read(m_pipe.ReadEnd(), buffer, static_cast<size_t>(size));
        return n > 0 ? static_cast<uint16_t>(n) : 0;
    }

    bool Write(const uint8_t* data, int32_t length) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_writes.emplace_back(data, data + length);
        if (m_answerer)
        {
            const Bytes answer = m_answerer(m_writes.back());
            if (!answer.empty() && ::write(m_pipe.WriteEnd(), answer.data(), answer.size()) < 0)
                ADD_FAILURE() << "the pipe took no answer";
        }
        m_written.notify_all();
        return true;
    }

    void SetAnswerer(Answerer answerer)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_answerer = std::move(answerer);
    }
    // A byte from the device, unasked: what wakes a worker that sleeps on the link.
    bool Nudge()
    {
        const uint8_t byte = 0;
        return ::write(m_pipe.WriteEnd(), &byte, 1) == 1;
    }
    size_t Reads() const { return m_reads.load(std::memory_order_relaxed); }
    size_t WriteCount()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_writes.size();
    }
    bool AwaitWrites(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_written.wait_for(lock, kEventWait, [&] { return m_writes.size() >= count; });
    }

private:
    CPipe m_pipe;
    std::atomic<size_t> m_reads{0};
    std::mutex m_mutex;
    std::condition_variable m_written;
    std::vector<Bytes> m_writes;
    Answerer m_answerer;
};

Bytes AnswerWithItsCode(const Bytes& written)
{
    const Bytes payload = PayloadOf(written);
    return payload.empty() ? Bytes{} : FrameOf({payload[0], 4, 2});
}

// The worker started on an idle link looks at it at most twice in 300 ms (a loop that paced
// itself by sleeping would look hundreds of times), then a version command is answered with a
// look when woken, one to drop stale input before the send and one for the answer.
void ExpectSleepsIdleThenAnswers(CLoaderEngine& engine, CLoaderEventQueue& events,
                                 const std::function<size_t()>& reads)
{
    engine.StartWorker(&events);
    std::this_thread::sleep_for(300ms);
    const size_t idleReads = reads();
    EXPECT_LE(idleReads, 2u);

    ASSERT_TRUE(engine.PrepareCommand(CMD_GET_VERSION, 3, 5000));
    const auto event = events.Wait(kEventWait);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, LoaderEvent::Kind::Response);
    EXPECT_EQ(event->response.code, CMD_GET_VERSION);
    EXPECT_LE(reads() - idleReads, 4u);
}

class WorkerWaitTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_link.Ready()); }
    void TearDown() override { m_engine.StopWorker(); }

    CLoaderEventQueue m_events;
    CLoaderEngine m_engine;
    CPipeLink& m_link = GiveLink<CPipeLink>(m_engine);
};

TEST_F(WorkerWaitTest, IdleWorkerSleepsUntilACommandIsPreparedThenUntilItsAnswer)
{
    m_link.SetAnswerer(AnswerWithItsCode);
    ExpectSleepsIdleThenAnswers(m_engine, m_events, [this] { return m_link.Reads(); });
    EXPECT_EQ(m_link.WriteCount(), 1u);
}

TEST_F(WorkerWaitTest, UnansweredCommandWakesTheWorkerOnlyForItsDeadlines)
{
    m_engine.StartWorker(&m_events);
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_GET_VERSION, 3, 30));
    const auto event = m_events.Wait(kEventWait);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, LoaderEvent::Kind::NoResponse);
    EXPECT_EQ(event->command, CMD_GET_VERSION);
    EXPECT_EQ(m_link.WriteCount(), 3u);
    EXPECT_LE(m_link.Reads(), 10u);
}

// Idle, the worker sleeps without any time limit: only the wake-up can end that sleep.
TEST_F(WorkerWaitTest, StopWakesAnIdleWorker)
{
    m_engine.StartWorker(&m_events);
    while (m_link.Reads() == 0)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms); // well into its sleep
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopper(
        [&]
        {
            m_engine.StopWorker();
            stopped.set_value();
        });
    const bool stoppedByTheWake = done.wait_for(kEventWait) == std::future_status::ready;
    if (!stoppedByTheWake)
    {
        EXPECT_TRUE(m_link.Nudge()); // only so that the failing test ends
    }
    stopper.join();
    EXPECT_TRUE(stoppedByTheWake) << "the idle worker slept through its stop";
    EXPECT_FALSE(m_engine.IsWorkerRunning());
}

// ---- USB: the read is the wait ---------------------------------------------------------------

// One device whose reads wait as long as they are asked to (or until the test stops them) and
// remember how long that was.
class CWaitingHid : public IHidBackend
{
public:
    std::vector<HidDeviceInfo> Enumerate() override { return {DefaultIdsDevice("/dev/hidraw-wait")}; }
    HidHandle OpenPath(const char*, int*) override { return this; }
    int Write(HidHandle, const uint8_t*, size_t length) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_writtenAtRead = m_waits.size();
        ++m_reports;
        m_changed.notify_all();
        return static_cast<int>(length);
    }
    int ReadTimeout(HidHandle, uint8_t*, size_t, int milliseconds) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waits.push_back(milliseconds);
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_released; });
        return 0;
    }
    void Close(HidHandle) override {}

    // Waits until `count` reads have begun; their requested waits.
    std::vector<int> AwaitReads(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, kEventWait, [&] { return m_waits.size() >= count; });
        return m_waits;
    }
    // The index of the first read after the first report was written, once one has begun.
    size_t AwaitReadAfterWrite()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, kEventWait,
                           [&] { return m_reports > 0 && m_waits.size() > m_writtenAtRead; });
        return m_writtenAtRead;
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_waits;
    size_t m_reports = 0;
    size_t m_writtenAtRead = 0;
    bool m_released = false;
};

TEST(WorkerHidWaitTest, IdleReadsAreShortSlicesAndAWaitingCommandReadsUpToItsDeadline)
{
    CWaitingHid device;
    CLoaderEventQueue events;
    CLoaderEngine engine;
    ASSERT_TRUE(engine.OpenLink(MakeLink(LinkSettings::Usb(0x4D8, 0xF7A8), &device)));
    engine.StartWorker(&events);

    // Idle: a command prepared now must not wait out a full read.
    const std::vector<int> idle = device.AwaitReads(4);
    ASSERT_GE(idle.size(), 4u);
    for (size_t i = 1; i < idle.size(); ++i)
    {
        EXPECT_GT(idle[i], 0) << "read " << i;
        EXPECT_LT(idle[i], HID_READ_TIMEOUT_MS) << "read " << i;
    }

    // Waiting for an answer a second away: a new command would only go out at that deadline,
    // so the reads may take their whole time.
    ASSERT_TRUE(engine.PrepareCommand(CMD_GET_VERSION, 3, 1000));
    const size_t first = device.AwaitReadAfterWrite();
    const std::vector<int> waiting = device.AwaitReads(first + 3);
    const auto waited =
        std::find_if(waiting.begin() + long(first), waiting.end(), [](int ms) { return ms > 0; });
    ASSERT_NE(waited, waiting.end()); // a look without waiting may come first
    EXPECT_EQ(*waited, HID_READ_TIMEOUT_MS);

    device.Release();
    engine.StopWorker();
    engine.CloseLink();
}

// A device whose backend gives a handle that polls ready while a report waits (the hidraw node
// on Linux): the worker sleeps on it as on a serial port, with no read slices.
class CHandleHid : public IHidBackend
{
public:
    bool Ready() const { return m_pipe.Ready(); }
    std::vector<HidDeviceInfo> Enumerate() override { return {DefaultIdsDevice("/dev/hidraw-handle")}; }
    HidHandle OpenPath(const char*, int*) override { return this; }
    LinkWaitHandle ReadyHandle(HidHandle) override { return m_pipe.ReadEnd(); }
    int Write(HidHandle, const uint8_t* report, size_t length) override
    {
        // The frame of a report that holds a whole one, up to its end (escaped bytes skipped);
        // the 0xFF padding after it is no part of it.
        Bytes frame;
        for (size_t i = 1; i < length; ++i)
        {
            frame.push_back(report[i]);
            if (report[i] == DLE && i + 1 < length)
                frame.push_back(report[++i]);
            else if (report[i] == EOT)
                break;
        }
        const Bytes answer = AnswerWithItsCode(frame);
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!answer.empty())
        {
            Bytes padded(HID_REPORT_DATA, 0xFF);
            std::copy(answer.begin(), answer.end(), padded.begin());
            m_answers.push_back(padded);
            const uint8_t byte = 0;
            if (::write(m_pipe.WriteEnd(), &byte, 1) != 1)
                ADD_FAILURE() << "the pipe took no byte";
        }
        return static_cast<int>(length);
    }
    int ReadTimeout(HidHandle, uint8_t* data, size_t length, int) override
    {
        m_reads.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> guard(m_mutex);
        uint8_t byte = 0;
        if (m_answers.empty() || ::read(m_pipe.ReadEnd(), &byte, 1) != 1)
            return 0;
        const size_t n = std::min(length, m_answers.front().size());
        std::copy_n(m_answers.front().begin(), n, data);
        m_answers.pop_front();
        return static_cast<int>(n);
    }
    void Close(HidHandle) override {}
    size_t Reads() const { return m_reads.load(std::memory_order_relaxed); }

private:
    CPipe m_pipe;
    std::mutex m_mutex;
    std::deque<Bytes> m_answers;
    std::atomic<size_t> m_reads{0};
};

TEST(WorkerHidWaitTest, ADeviceWithAHandleIsSleptOnAndACommandGoesOutAtOnce)
{
    CHandleHid device;
    ASSERT_TRUE(device.Ready());
    CLoaderEventQueue events;
    CLoaderEngine engine;
    ASSERT_TRUE(engine.OpenLink(MakeLink(LinkSettings::Usb(0x4D8, 0xF7A8), &device)));
    ASSERT_EQ(engine.Link()->WaitHandle(), device.ReadyHandle(nullptr));
    EXPECT_FALSE(engine.Link()->WaitsInRead());
    // Read slices of 20 ms would look at the device about fifteen times while it is idle.
    ExpectSleepsIdleThenAnswers(engine, events, [&device] { return device.Reads(); });
    engine.StopWorker();
    engine.CloseLink();
}

// ---- Real links ------------------------------------------------------------------------------

// A bootloader whose network stack answers from a port of its own is heard: only its address
// is checked. The worker sleeps on the socket until the answer comes.
TEST(UdpWaitTest, AnswerFromAnotherPortOfThePeerReachesTheWorker)
{
    CPeerSocket listening;
    CPeerSocket answering;
    ASSERT_TRUE(listening.Bound() && answering.Bound());
    ASSERT_NE(listening.Port(), answering.Port());

    CLoaderEventQueue events;
    CLoaderEngine engine;
    ASSERT_TRUE(engine.OpenLink(MakeLink(LinkSettings::Udp(listening.Port(), htonl(INADDR_LOOPBACK)))));
    engine.StartWorker(&events);
    ASSERT_TRUE(engine.PrepareCommand(CMD_GET_VERSION, 3, 5000));

    sockaddr_in loader{};
    ASSERT_EQ(PayloadOf(listening.Receive(&loader)), Bytes{CMD_GET_VERSION});
    answering.SendTo(loader, FrameOf({CMD_GET_VERSION, 7, 3}));
    const auto event = events.Wait(kEventWait);
    engine.StopWorker();
    engine.CloseLink();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, LoaderEvent::Kind::Response);
    EXPECT_EQ(event->response.data[0], 7);
    EXPECT_EQ(event->response.data[1], 3);
}
} // namespace
