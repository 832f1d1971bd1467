// The real worker thread against a scripted link (also run under ThreadSanitizer).
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"
#include "support/EngineFakes.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// Generous: only reached when something is broken.
constexpr auto kEventWait = 10s;

// Answers every request with a frame of the request's code, as a healthy bootloader does.
void AnswerEverything(const Bytes& written, std::deque<Bytes>& reads)
{
    const Bytes payload = PayloadOf(written);
    if (!payload.empty() && payload[0] != CMD_RUN)
    {
        Bytes answer{payload[0]};
        if (payload[0] == CMD_GET_VERSION)
        {
            answer.insert(answer.end(), {2, 5});
        }
        reads.push_back(FrameOf(answer));
    }
}

class EngineThreadTest : public ::testing::Test
{
protected:
    void SetUp() override { m_link.SetIdleWait(1ms); }
    void TearDown() override { m_engine.StopWorker(); }

    // Declared before the engine so it outlives the worker.
    CLoaderEventQueue m_events;
    CLoaderEngine m_engine;
    CFakeByteLink& m_link = GiveLink<CFakeByteLink>(m_engine);
};

TEST_F(EngineThreadTest, WorkerSendsAnswersAndStops)
{
    m_link.SetResponder(AnswerEverything);
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_GET_VERSION, 30, 200));
    m_engine.StartWorker(&m_events);
    EXPECT_TRUE(m_engine.IsWorkerRunning());

    auto event = m_events.Wait(kEventWait);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, LoaderEvent::Kind::Response);
    EXPECT_EQ(event->response.code, CMD_GET_VERSION);
    EXPECT_EQ(event->response.data[0], 2);
    EXPECT_EQ(event->response.data[1], 5);

    m_engine.StopWorker();
    EXPECT_FALSE(m_engine.IsWorkerRunning());
    const size_t reads = m_link.ReadCalls();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(m_link.ReadCalls(), reads) << "no pass after StopWorker returned";
}

TEST_F(EngineThreadTest, StopWithoutWorkerReturnsAndStopTwiceIsHarmless)
{
    m_engine.StopWorker();
    m_engine.StartWorker(&m_events);
    m_engine.StopWorker();
    m_engine.StopWorker();
    EXPECT_FALSE(m_engine.IsWorkerRunning());
}

// Records the thread that reads, so a second worker would show.
class CThreadRecordingLink : public CFakeByteLink
{
public:
    uint16_t Read(uint8_t* buffer, int32_t size, int waitMs) override
    {
        {
            std::lock_guard<std::mutex> guard(m_threadsMutex);
            m_threads.insert(std::this_thread::get_id());
        }
        return CFakeByteLink::Read(buffer, size, waitMs);
    }
    size_t ThreadCount()
    {
        std::lock_guard<std::mutex> guard(m_threadsMutex);
        return m_threads.size();
    }

private:
    std::mutex m_threadsMutex;
    std::set<std::thread::id> m_threads;
};

TEST(EngineThreadSinkTest, SecondStartOnlyChangesTheSink)
{
    CLoaderEventQueue first;
    CLoaderEventQueue second;
    CLoaderEngine engine;
    CThreadRecordingLink& link = GiveLink<CThreadRecordingLink>(engine);
    link.SetIdleWait(1ms);
    link.SetResponder(AnswerEverything);

    engine.StartWorker(&first);
    ASSERT_TRUE(engine.PrepareCommand(CMD_ERASE, 3, 5000));
    ASSERT_TRUE(first.Wait(kEventWait).has_value());

    engine.StartWorker(&second);
    ASSERT_TRUE(engine.PrepareCommand(CMD_ERASE, 3, 5000));
    auto event = second.Wait(kEventWait);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->response.code, CMD_ERASE);
    EXPECT_FALSE(first.TryPop().has_value());
    engine.StopWorker();
    EXPECT_EQ(link.ThreadCount(), 1u);
}

TEST_F(EngineThreadTest, StoppedEngineKeepsItsCommandAndCarriesOn)
{
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_ERASE, 3, 60000));
    m_engine.StartWorker(&m_events);
    while (m_link.WriteCount() == 0)
    {
        std::this_thread::sleep_for(1ms);
    }
    m_engine.StopWorker();
    CLoaderEngine::Snapshot snapshot = m_engine.GetSnapshot();
    EXPECT_EQ(snapshot.command, CMD_ERASE);
    EXPECT_EQ(snapshot.sendState, SEND_WAITING);
    EXPECT_EQ(snapshot.attemptsLeft, 2);

    m_link.QueueRead(FrameOf({CMD_ERASE}));
    m_engine.StartWorker(&m_events);
    auto event = m_events.Wait(kEventWait);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->response.code, CMD_ERASE);
    EXPECT_EQ(m_link.WriteCount(), 1u);
}

TEST_F(EngineThreadTest, WholeProgramRunStreamsOnTheWorker)
{
    std::vector<std::string> lines;
    Bytes expected;
    for (int i = 0; i < 100; ++i)
    {
        const Bytes record = Record(0, static_cast<uint16_t>(i * 16), Bytes(16, static_cast<uint8_t>(i)));
        lines.push_back(HexLine(record));
        expected.insert(expected.end(), record.begin(), record.end());
    }
    CTempHexFile file(lines);
    ASSERT_TRUE(m_engine.LoadHexFile(file.Path()));
    m_link.SetResponder(AnswerEverything);
    m_engine.StartWorker(&m_events);
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_PROGRAM, 3, 500));

    std::optional<LoaderEvent> event;
    uint32_t lastDone = 0;
    while (!(event = m_events.TryPop()))
    {
        uint32_t done = 0;
        uint32_t total = 0;
        m_engine.QueryProgress(done, total);
        EXPECT_EQ(total, 100u);
        EXPECT_GE(done, lastDone);
        lastDone = done;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(event->response.code, CMD_PROGRAM);
    m_engine.StopWorker();

    Bytes sent;
    for (const Bytes& frame : m_link.Writes())
    {
        const Bytes payload = PayloadOf(frame);
        ASSERT_FALSE(payload.empty());
        sent.insert(sent.end(), payload.begin() + 1, payload.end());
    }
    EXPECT_EQ(sent, expected);
}

// Preparing from the window thread while the worker sends: every frame on the wire must be
// one whole, well-formed command, never a mix of two.
TEST_F(EngineThreadTest, PrepareRacingTheWorkerNeverTearsAFrame)
{
    const std::vector<Bytes> valid = {FrameOf({CMD_GET_VERSION}), FrameOf({CMD_ERASE}), FrameOf({CMD_RUN})};
    std::atomic<int> answered{0};
    m_link.SetResponder(
        [&](const Bytes& written, std::deque<Bytes>& reads)
        {
            AnswerEverything(written, reads);
            answered.fetch_add(1, std::memory_order_relaxed);
        });
    m_engine.StartWorker(&m_events);
    const uint8_t codes[] = {CMD_GET_VERSION, CMD_ERASE, CMD_RUN, 0, 9};
    for (int i = 0; i < 3000; ++i)
    {
        m_engine.PrepareCommand(codes[i % 5], 2, 1);
        uint32_t done = 0;
        uint32_t total = 0;
        m_engine.QueryProgress(done, total);
        EXPECT_LE(done, total);
        if (i % 50 == 0) // just after a command that can be sent: let the worker in
        {
            std::this_thread::sleep_for(1ms);
        }
    }
    m_engine.StopWorker();
    EXPECT_GT(answered.load(), 0);
    for (const Bytes& frame : m_link.Writes())
    {
        EXPECT_NE(std::find(valid.begin(), valid.end(), frame), valid.end());
    }
}

TEST_F(EngineThreadTest, StopIsBoundedByTheLinkReadWait)
{
    // A link that takes a while per read, like the HID link's 100 ms, and a command with
    // attempts left: StopWorker ends the worker after the pass in flight (and at most the one
    // that had already passed its stop test), not after the command's remaining attempts.
    m_link.SetIdleWait(20ms);
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_GET_VERSION, 50, 1));
    m_engine.StartWorker(&m_events);
    while (m_link.ReadCalls() < 3)
    {
        std::this_thread::sleep_for(1ms);
    }
    const size_t readsBefore = m_link.ReadCalls();
    const size_t writesBefore = m_link.WriteCount();
    m_engine.StopWorker();
    EXPECT_FALSE(m_engine.IsWorkerRunning());
    EXPECT_LE(m_link.ReadCalls() - readsBefore, 1u);
    EXPECT_LE(m_link.WriteCount() - writesBefore, 2u);
}

// A write that blocks until the test lets it go, as a serial write under flow control can.
class CBlockingWriteLink : public CFakeByteLink
{
public:
    bool Write(const uint8_t* data, int32_t length) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_writing = true;
        m_changed.notify_all();
        // The bound only keeps a broken engine from hanging the test; reaching it fails it.
        m_timedOut = !m_changed.wait_for(lock, 10s, [this] { return m_released; });
        lock.unlock();
        return CFakeByteLink::Write(data, length);
    }
    void AwaitWriting()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_writing; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool TimedOut()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timedOut;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_writing = false;
    bool m_released = false;
    bool m_timedOut = false;
};

TEST(EngineWriteTest, WindowIsNotHeldUpByAWriteInProgress)
{
    CLoaderEngine engine;
    CBlockingWriteLink& link = GiveLink<CBlockingWriteLink>(engine);
    ASSERT_TRUE(engine.PrepareCommand(CMD_ERASE, 3, 5000));
    std::thread worker([&] { engine.SendPass(); });
    link.AwaitWriting();

    // The window's progress query and its next command while the frame is on its way.
    uint32_t done = 0, total = 0;
    engine.QueryProgress(done, total);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(total, 3u);
    EXPECT_TRUE(engine.PrepareCommand(CMD_GET_VERSION, 30, 200));
    link.Release();
    worker.join();

    EXPECT_FALSE(link.TimedOut()) << "the window waited for the write to end";
    ASSERT_EQ(link.Writes().size(), 1u);
    EXPECT_EQ(PayloadOf(link.Writes()[0]), Bytes{CMD_ERASE}) << "the frame went out whole";
}
} // namespace
