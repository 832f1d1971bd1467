#pragma once
// tovik-flash as an operator runs it, against the simulated bootloader over UDP on loopback or
// a pseudo-terminal: what the end-to-end test files of the program share.
#include "harness/SimProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr int kRunLimitMs = 60000; // a hang fails the test instead of blocking CI

std::vector<std::string> Lines(const std::string& text);
// Lines of a log without the progress lines a run without a terminal writes as it goes.
std::vector<std::string> LogLines(const std::string& text);
bool Contains(const std::string& text, const std::string& part);
// Waits until the file at `path` holds `part`, at most kRunLimitMs; false when it never did.
bool WaitForText(const std::string& path, const std::string& part);
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more);
std::string FileText(const std::string& path);

// Firmware at program-flash address 0x1D000000, the device's 0x9D000000.
std::string FirmwareHex(const std::vector<uint8_t>& bytes);
// tovik-flash with `args`, run to its end.
ProcessOutcome RunFlash(const std::vector<std::string>& args);
// The result line for firmware placed at the window's base, its CRC the simulator's own.
std::string RangeLine(const std::vector<uint8_t>& firmware);
// Standard output of a flash run that succeeds, up to the result line.
extern const std::vector<std::string> kFlashLog;

// A simulated bootloader with its flash dumped to a unique file.
class FlashCliTest : public ::testing::Test
{
protected:
    ~FlashCliTest() override;

    void StartUdp(const std::vector<std::string>& extra = {});
    void StartPty(const std::vector<std::string>& extra = {});
    // The whole command line of tovik-flash over the started link.
    std::vector<std::string> FlashArgv(const std::vector<std::string>& args) const;
    ProcessOutcome Flash(const std::vector<std::string>& args);
    // Stops the simulator (it writes its flash then) and compares the dump with the firmware's
    // bytes from the base, the rest erased.
    void ExpectFlashHolds(const std::vector<uint8_t>& firmware);

    CSimProcess m_sim;
    std::string m_dump = MakeTempPath("flash-cli-dump");
    // What starts tovik-flash: the program, or a runner (an emulator) and the program.
    std::vector<std::string> m_flash{TOVIK_FLASH_PATH};
    std::vector<std::string> m_link;
};
