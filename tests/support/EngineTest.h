#pragma once
// A fixture for stepping the engine's passes by hand: a scripted link, a clock the test moves;
// the worker thread only starts (to record the sink) and stops.
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"
#include "support/EngineFakes.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = 1000;
        m_engine.SetTickSource(FakeTick);
        // The sink is only recorded by StartWorker; with nothing prepared and nothing to read
        // the short-lived worker touches no state the tests look at.
        m_engine.StartWorker(&m_events);
        m_engine.StopWorker();
        m_link.ClearWrites();
    }

    // One worker turn: receive pass, send pass, and a millisecond on the clock.
    void Loop()
    {
        m_engine.ReceivePass();
        m_engine.SendPass();
        ++g_now;
    }

    std::vector<LoaderEvent> Events()
    {
        std::vector<LoaderEvent> events;
        while (auto event = m_events.TryPop())
        {
            events.push_back(std::move(*event));
        }
        return events;
    }

    void Answer(const Bytes& payload) { m_link.QueueRead(FrameOf(payload)); }

    // Payloads of every frame written so far, each checked to be a well-formed frame.
    std::vector<Bytes> SentPayloads()
    {
        std::vector<Bytes> payloads;
        for (const Bytes& frame : m_link.Writes())
        {
            EXPECT_LE(frame.size(), TX_FRAME_SIZE);
            payloads.push_back(PayloadOf(frame));
            EXPECT_FALSE(payloads.back().empty()) << "malformed frame";
        }
        return payloads;
    }

    // Loads a file of `lines` and prepares a program run of it. The file stays until the test
    // ends, as the engine reads it while it programs.
    void LoadAndPrepareProgram(const std::vector<std::string>& lines)
    {
        m_file = std::make_unique<CTempHexFile>(lines);
        ASSERT_TRUE(m_engine.LoadHexFile(m_file->Path()));
        ASSERT_TRUE(m_engine.PrepareCommand(CMD_PROGRAM, 3, 500));
    }

    // Answers every program chunk with code 3 until the run reports its end.
    // Returns the records sent, in order, and how many chunk frames carried them when asked.
    Bytes RunProgram(size_t* chunks = nullptr)
    {
        Bytes records;
        size_t sent = 0;
        for (int guard = 0; guard < 10000; ++guard)
        {
            Loop();
            const std::vector<Bytes> payloads = SentPayloads();
            while (sent < payloads.size())
            {
                const Bytes& payload = payloads[sent++];
                EXPECT_EQ(payload.at(0), CMD_PROGRAM);
                records.insert(records.end(), payload.begin() + 1, payload.end());
                Answer({CMD_PROGRAM});
            }
            for (const LoaderEvent& event : Events())
            {
                EXPECT_EQ(event.kind, LoaderEvent::Kind::Response);
                EXPECT_EQ(event.response.code, CMD_PROGRAM);
                if (chunks != nullptr)
                {
                    *chunks = sent;
                }
                return records;
            }
        }
        ADD_FAILURE() << "program run never ended";
        return records;
    }

    // Declared before the engine so they outlive it.
    std::unique_ptr<CTempHexFile> m_file;
    CLoaderEventQueue m_events;
    CLoaderEngine m_engine;
    CFakeByteLink& m_link = GiveLink<CFakeByteLink>(m_engine);
};
