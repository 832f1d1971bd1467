// The engine over the real UDP and serial links against the simulated bootloader.
#include "common/Commands.h"
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"
#include "links/LinkFactory.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"
#include "support/DeviceFlash.h"
#include "support/HexTempFile.h"
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

namespace
{
using namespace std::chrono_literals;

// Only reached when something is broken; a whole run takes a fraction of it.
constexpr auto kEventWait = 60s;

enum class Transport
{
    Udp,
    Serial,
};

std::string Name(Transport transport)
{
    return transport == Transport::Udp ? "Udp" : "Serial";
}

void PrintTo(Transport transport, std::ostream* os)
{
    *os << Name(transport);
}

class EngineE2eTest : public ::testing::TestWithParam<Transport>
{
protected:
    void TearDown() override
    {
        m_engine.StopWorker();
        m_engine.CloseLink();
        m_sim.Stop();
        std::remove(m_dumpPath.c_str());
    }

    // Starts the simulator with `extra` options, opens the link to it and starts the worker.
    void Connect(const std::vector<std::string>& extra)
    {
        m_dumpPath = MakeTempPath("engine-e2e-dump");
        std::vector<std::string> args = {"--quiet", "--dump", m_dumpPath};
        if (GetParam() == Transport::Udp)
        {
            args.insert(args.end(), {"--udp", "127.0.0.1:0"});
        }
        else
        {
            args.push_back("--pty");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_sim.Start(args));

        const LinkSettings settings = GetParam() == Transport::Udp
                                          ? LinkSettings::Udp(m_sim.UdpPort(), htonl(INADDR_LOOPBACK))
                                          : LinkSettings::Serial(m_sim.PtyPath());
        ASSERT_TRUE(m_engine.OpenLink(MakeLink(settings)));
        m_engine.SetTraceHook(
            [this](TraceDirection direction, const uint8_t*, size_t)
            {
                if (direction == TraceDirection::Sent)
                {
                    m_framesSent.fetch_add(1, std::memory_order_relaxed);
                }
            });
        m_engine.StartWorker(&m_events);
    }

    void LoadFirmware(const std::vector<uint8_t>& firmware)
    {
        m_firmware = firmware;
        m_file = std::make_unique<CHexTempFile>(WriteIntelHex(firmware.data(), firmware.size(), 0x1D000000));
        ASSERT_TRUE(m_engine.LoadHexFile(m_file->Path()));
    }

    // The next notification must be a response with `code`.
    LoaderResponse ExpectResponse(uint8_t code)
    {
        auto event = m_events.Wait(kEventWait);
        if (!event.has_value())
        {
            ADD_FAILURE() << "no notification for code " << int(code);
            return {};
        }
        EXPECT_EQ(event->kind, LoaderEvent::Kind::Response);
        EXPECT_EQ(event->response.code, code);
        return event->response;
    }

    // Erase, program and verify as the window chains them (its attempts and time-outs by
    // default).
    void EraseProgramVerify(uint16_t attempts = 3, uint16_t programTimeoutMs = 500, uint16_t timeoutMs = 5000)
    {
        ASSERT_TRUE(m_engine.PrepareCommand(CMD_ERASE, attempts, timeoutMs));
        ExpectResponse(CMD_ERASE);
        ASSERT_TRUE(m_engine.PrepareCommand(CMD_PROGRAM, attempts, programTimeoutMs));
        ExpectResponse(CMD_PROGRAM);
        ASSERT_TRUE(m_engine.PrepareCommand(CMD_VERIFY, attempts, timeoutMs));
        const LoaderResponse verify = ExpectResponse(CMD_VERIFY);
        // The device's answer and the loader's own figure, each against the simulator's CRC.
        EXPECT_EQ(verify.data[0] | (verify.data[1] << 8), DeviceCrc(m_firmware));
        bool valid = false;
        EXPECT_EQ(m_engine.ComputeImageCrc(&valid), DeviceCrc(m_firmware));
        EXPECT_TRUE(valid);
    }

    // The simulator's flash, dumped as it exits, holds the generated firmware and nothing else.
    void ExpectFlashHoldsFirmware()
    {
        m_engine.StopWorker();
        EXPECT_EQ(m_sim.Stop(), 0);
        const std::vector<uint8_t> dump = ReadWholeFile(m_dumpPath);
        ASSERT_EQ(dump.size(), kDeviceFlashBytes);
        EXPECT_TRUE(dump == FlashHolding(m_firmware));
    }

    CSimProcess m_sim;
    CLoaderEventQueue m_events;
    std::vector<uint8_t> m_firmware;
    std::unique_ptr<CHexTempFile> m_file;
    std::atomic<int> m_framesSent{0};
    std::string m_dumpPath;
    CLoaderEngine m_engine;
};

TEST_P(EngineE2eTest, EraseProgramVerifyLeavesTheFileInFlash)
{
    Connect({});
    LoadFirmware(MakeSampleFirmware(24 * 1024, 1));
    EraseProgramVerify();
    ExpectFlashHoldsFirmware();
}

TEST_P(EngineE2eTest, LostRequestsAndAnswersAreResent)
{
    Connect({"--seed", "7", "--drop", "0.15", "--drop-answers", "0.1"});
    LoadFirmware(MakeSampleFirmware(8 * 1024, 2));
    // Enough attempts that a run of losses cannot sink it; short time-outs keep it quick.
    EraseProgramVerify(12, 60, 200);
    const int chunks = (8 * 1024 / 16 + 2 + 10) / 11;
    EXPECT_GT(m_framesSent.load(), chunks + 2) << "the loss settings caused no resend";
    ExpectFlashHoldsFirmware();
}

TEST_P(EngineE2eTest, SilentDeviceGivesNoResponseAfterTheAttempts)
{
    Connect({"--drop", "1"});
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_GET_VERSION, 4, 20));
    auto event = m_events.Wait(kEventWait);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, LoaderEvent::Kind::NoResponse);
    EXPECT_EQ(event->command, CMD_GET_VERSION);
    EXPECT_EQ(m_framesSent.load(), 4);
}

INSTANTIATE_TEST_SUITE_P(Links, EngineE2eTest, ::testing::Values(Transport::Udp, Transport::Serial),
                         [](const auto& link) { return Name(link.param); });

// Each datagram is read on its own, so a doubled answer is a late answer. (On a byte stream
// both copies may arrive in one read, and the decoder keeps only the first.)
class EngineLateAnswerTest : public EngineE2eTest
{
};

TEST_P(EngineLateAnswerTest, ProgramAnswerAfterTheEndReportsTheEndAgain)
{
    Connect({"--duplicate", "1"});
    LoadFirmware(MakeSampleFirmware(64, 3)); // four data records: one chunk
    ASSERT_TRUE(m_engine.PrepareCommand(CMD_PROGRAM, 3, 500));
    ExpectResponse(CMD_PROGRAM);
    ExpectResponse(CMD_PROGRAM);
    EXPECT_EQ(m_framesSent.load(), 1);
    ExpectFlashHoldsFirmware();
}

INSTANTIATE_TEST_SUITE_P(Links, EngineLateAnswerTest, ::testing::Values(Transport::Udp),
                         [](const auto& link) { return Name(link.param); });
} // namespace
