// The engine without its worker: a front end with one thread (a web page) runs the worker's
// turns itself, when bytes come, after it prepared a command and when the time a turn returned
// has passed. This file is linked with the guard that stops a test at its first thread, so a
// whole flash here shows that nothing of the core needs one.
#include "harness/HexWriter.h"
#include "protocol/FlashSequence.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"
#include "sim/BootSim.h"
#include "support/EngineFakes.h"
#include "support/HexTempFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
uint32_t g_now = 1;
// A clock that moves only when the host says time has passed.
uint32_t HostTick()
{
    return g_now;
}

class CLogObserver final : public IFlashObserver
{
public:
    void OnLog(const std::string& text, bool) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

class EngineTurnsTest : public ::testing::Test
{
protected:
    EngineTurnsTest()
    {
        g_now = 1;
        m_engine.SetTickSource(HostTick);
        auto link = std::make_unique<CFakeByteLink>();
        m_link = link.get();
        EXPECT_TRUE(m_engine.OpenLink(std::move(link)));
    }

    void AnswerAsDevice()
    {
        m_link->SetResponder(
            [this](const Bytes& written, std::deque<Bytes>& reads)
            {
                m_device.Feed(written.data(), written.size(),
                              [&](const SimEvent& event)
                              {
                                  if (event.answer != nullptr)
                                      reads.emplace_back(event.answer, event.answer + event.answerLength);
                              });
            });
    }

    // The host's loop: a turn, the events it posted to the sequence, and the clock moved to the
    // turn's deadline when nothing is due before it.
    void RunUntilDone(size_t turnLimit)
    {
        for (size_t turn = 0; m_sequence.Busy() && turn < turnLimit; ++turn)
        {
            const int dueMs = m_engine.RunTurn(&m_events);
            bool any = false;
            while (const auto event = m_events.TryPop())
            {
                m_sequence.OnEvent(*event);
                any = true;
            }
            m_sequence.OnTick();
            if (!any && dueMs > 0)
                g_now += static_cast<uint32_t>(dueMs);
        }
    }

    CBootSim m_device;
    CLoaderEngine m_engine;
    CFakeByteLink* m_link = nullptr;
    CLoaderEventQueue m_events;
    CLogObserver m_observer;
    CFlashSequence m_sequence{m_engine, m_observer};
};

TEST_F(EngineTurnsTest, AWholeFlashRunsOnTheHostsOwnTurns)
{
    AnswerAsDevice();
    const std::vector<uint8_t> firmware = MakeSampleFirmware(5000, 31);
    CHexTempFile hex(WriteIntelHex(firmware.data(), firmware.size(), 0x1D000000));
    ASSERT_TRUE(m_engine.LoadHexFile(hex.Path()));

    m_sequence.Start(FlashOperation::Flash);
    RunUntilDone(10000);

    ASSERT_FALSE(m_sequence.Busy());
    EXPECT_EQ(m_sequence.Outcome(), FlashOutcome::Ok);
    EXPECT_TRUE(m_sequence.LastVerify().verified);
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), m_device.Flash()));
    const std::vector<std::string> tail{"Verification successfull", "\nCommand issued to run application"};
    ASSERT_GE(m_observer.lines.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), m_observer.lines.end() - 2)) << m_observer.lines.back();
    // The run command has no answer to wait for past its time-out; then nothing is due at all.
    int dueMs = m_engine.RunTurn(&m_events);
    for (int turn = 0; dueMs >= 0 && turn < 10; ++turn)
    {
        g_now += static_cast<uint32_t>(dueMs);
        dueMs = m_engine.RunTurn(&m_events);
    }
    EXPECT_EQ(dueMs, -1) << "an engine with nothing to do has no deadline";
}

// Without an answer the turn names the deadline of the resend, and the attempts run out on the
// host's clock alone.
TEST_F(EngineTurnsTest, AnUnansweredCommandIsResentAtTheDeadlinesTheTurnsName)
{
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_GET_VERSION, 3, 200));
    EXPECT_EQ(m_engine.RunTurn(&m_events), 201); // sent; the first tick after its time-out
    EXPECT_EQ(m_link->WriteCount(), 1u);
    g_now += 100;
    EXPECT_EQ(m_engine.RunTurn(&m_events), 101);
    EXPECT_EQ(m_link->WriteCount(), 1u) << "no resend before the deadline";
    g_now += 101;
    m_engine.RunTurn(&m_events);
    EXPECT_EQ(m_link->WriteCount(), 2u);
    g_now += 201;
    m_engine.RunTurn(&m_events);
    g_now += 201;
    m_engine.RunTurn(&m_events);
    m_engine.RunTurn(&m_events);
    EXPECT_EQ(m_link->WriteCount(), 3u);
    const auto event = m_events.TryPop();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, LoaderEvent::Kind::NoResponse);
}
} // namespace
