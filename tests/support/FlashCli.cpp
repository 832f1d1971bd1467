#include "support/FlashCli.h"

#include "harness/HexWriter.h"
#include "support/DeviceFlash.h"

#include <chrono>
#include <cstdio>
#include <thread>

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> LogLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::string& line : Lines(text))
        if (line.rfind("Programming: ", 0) != 0 && line.find("] Programming: ") == std::string::npos)
            lines.push_back(std::move(line));
    return lines;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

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

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string FileText(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string FirmwareHex(const std::vector<uint8_t>& bytes)
{
    return WriteIntelHex(bytes.data(), bytes.size(), 0x1D000000);
}

ProcessOutcome RunFlash(const std::vector<std::string>& args)
{
    return RunToExit(With({TOVIK_FLASH_PATH}, args), kRunLimitMs);
}

std::string RangeLine(const std::vector<uint8_t>& firmware)
{
    char text[96];
    std::snprintf(text, sizeof text, "Verified range: start 0x%08X length %zu CRC 0x%04X", kDeviceFlashBase,
                  VerifyLength(firmware.size()), unsigned(DeviceCrc(firmware)));
    return text;
}

const std::vector<std::string> kFlashLog{
    "Please reset device and invoke bootloader",
    "Device connected",
    "Bootloader Firmware Version: 1.0",
    "Flash Erased",
    "Programming completed",
    "Verification successfull",
    "",
    "Command issued to run application",
};

FlashCliTest::~FlashCliTest()
{
    m_sim.Stop();
    std::remove(m_dump.c_str());
}

void FlashCliTest::StartUdp(const std::vector<std::string>& extra)
{
    ASSERT_TRUE(m_sim.Start(With({"--udp", "127.0.0.1:0", "--quiet", "--dump", m_dump}, extra)));
    m_link = {"--udp", "127.0.0.1:" + std::to_string(m_sim.UdpPort())};
}

void FlashCliTest::StartPty(const std::vector<std::string>& extra)
{
    ASSERT_TRUE(m_sim.Start(With({"--pty", "--quiet", "--dump", m_dump}, extra)));
    m_link = {"--serial", m_sim.PtyPath(), "--baud", "115200"};
}

std::vector<std::string> FlashCliTest::FlashArgv(const std::vector<std::string>& args) const
{
    return With(With(m_flash, m_link), args);
}

ProcessOutcome FlashCliTest::Flash(const std::vector<std::string>& args)
{
    return RunToExit(FlashArgv(args), kRunLimitMs);
}

void FlashCliTest::ExpectFlashHolds(const std::vector<uint8_t>& firmware)
{
    EXPECT_EQ(m_sim.Stop(), 0);
    const std::vector<uint8_t> flash = ReadWholeFile(m_dump);
    ASSERT_EQ(flash.size(), kDeviceFlashBytes);
    EXPECT_TRUE(flash == FlashHolding(firmware)) << "the device's flash is not the image of the file";
}
