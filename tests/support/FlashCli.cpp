#include "support/FlashCli.h"

#include "harness/HexWriter.h"
#include "support/DeviceFlash.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

bool WaitForText(const std::string& path, const std::string& part)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    while (!Contains(FileText(path), part))
    {
        if (std::chrono::steady_clock::now() >= limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

ProcessOutcome RunFlash(const std::vector<std::string>& args)
{
    return RunToExit(With({TOVIK_FLASH_PATH}, args), kRunLimitMs);
}

FlashCliTest::~FlashCliTest()
{
    // Stopped before the removals, because the simulator writes its dump as it stops.
    m_sim.Stop();
    std::remove(m_dump.c_str());
    std::remove(m_simLog.c_str());
}

void FlashCliTest::StartUdp(const std::vector<std::string>& extra)
{
    ASSERT_TRUE(m_sim.Start(With({"--udp", "127.0.0.1:0", "--quiet", "--dump", m_dump}, extra)));
    // Port 0 was asked for, so the real port is known only once the simulator has started.
    m_link = {"--udp", "127.0.0.1:" + std::to_string(m_sim.UdpPort())};
}

void FlashCliTest::StartUdpLogged(const std::vector<std::string>& extra)
{
    ASSERT_TRUE(m_sim.Start(With({"--udp", "127.0.0.1:0", "--dump", m_dump}, extra), m_simLog));
    m_link = {"--udp", "127.0.0.1:" + std::to_string(m_sim.UdpPort())};
}

size_t FlashCliTest::SimLogCount(const std::string& part) const
{
    size_t count = 0;
    for (const std::string& line : Lines(FileText(m_simLog)))
        count += Contains(line, part) ? 1u : 0u;
    return count;
}

std::vector<std::string> FlashCliTest::SimRequests()
{
    m_sim.Stop();
    std::vector<std::string> requests;
    for (const std::string& line : Lines(FileText(m_simLog)))
        if (Contains(line, "] #"))
            requests.push_back(line);
    return requests;
}

void FlashCliTest::StartPty(const std::vector<std::string>& extra)
{
    ASSERT_TRUE(m_sim.Start(With({"--pty", "--quiet", "--dump", m_dump}, extra)));
    m_link = {"--serial", m_sim.PtyPath(), "--baud", "115200"};
}

std::vector<std::string> FlashCliTest::FlashArgv(const std::vector<std::string>& args) const
{
    // The link options go between program and arguments; a runner in m_flash stays in front.
    return With(With(m_flash, m_link), args);
}

std::string FlashCliTest::BoardLine() const
{
    if (m_link.size() < 2)
        return "(no link started)";
    if (m_link[0] == "--udp")
        return "Board: UDP " + m_link[1];
    const auto baud = std::find(m_link.begin(), m_link.end(), "--baud");
    return "Board: serial port " + m_link[1] + " at " + (baud + 1 < m_link.end() ? *(baud + 1) : "115200") +
           " baud";
}

ProcessOutcome FlashCliTest::Flash(const std::vector<std::string>& args)
{
    return RunToExit(FlashArgv(args), kRunLimitMs);
}

ProcessOutcome FlashCliTest::FlashMerged(const std::vector<std::string>& args)
{
    return RunToExit(FlashArgv(args), kRunLimitMs, true);
}

void FlashCliTest::ExpectFlashHolds(const std::vector<uint8_t>& firmware)
{
    EXPECT_EQ(m_sim.Stop(), 0);
    const std::vector<uint8_t> flash = ReadWholeFile(m_dump);
    ASSERT_EQ(flash.size(), kDeviceFlashBytes);
    // Compared as a bool, so a mismatch prints this message and not the vectors' bytes.
    EXPECT_TRUE(flash == FlashHolding(firmware)) << "the device's flash is not the image of the file";
}
