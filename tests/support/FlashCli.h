#pragma once
// tovik-flash as an operator runs it, against the simulated bootloader over UDP on loopback or
// a pseudo-terminal: what the end-to-end test files of the program share.
#include "harness/SimProcess.h"
#include "support/CliText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr int kRunLimitMs = 60000; // a hang fails the test instead of blocking CI

// Waits until the file at `path` holds `part`, at most kRunLimitMs; false when it never did.
bool WaitForText(const std::string& path, const std::string& part);
// tovik-flash with `args`, run to its end.
ProcessOutcome RunFlash(const std::vector<std::string>& args);

// A simulated bootloader with its flash dumped to a unique file.
class FlashCliTest : public ::testing::Test
{
protected:
    ~FlashCliTest() override;

    void StartUdp(const std::vector<std::string>& extra = {});
    void StartPty(const std::vector<std::string>& extra = {});
    // As StartUdp, with the simulator's request log kept in m_simLog instead of dropped.
    void StartUdpLogged(const std::vector<std::string>& extra = {});
    // How many lines of the simulator's request log hold `part`.
    size_t SimLogCount(const std::string& part) const;
    // The requests the simulator logged; it is stopped first, so that its log is complete.
    std::vector<std::string> SimRequests();
    // The whole command line of tovik-flash over the started link.
    std::vector<std::string> FlashArgv(const std::vector<std::string>& args) const;
    ProcessOutcome Flash(const std::vector<std::string>& args);
    // The line a run over the started link begins with, naming the board it opened.
    std::string BoardLine() const;
    // That line, then `log`: the whole log of a run.
    std::vector<std::string> RunLog(const std::vector<std::string>& log) const
    {
        return With({BoardLine()}, log);
    }
    // The same with standard output and error in one stream, in order, as a terminal shows the
    // log with its failure lines.
    ProcessOutcome FlashMerged(const std::vector<std::string>& args);
    // Stops the simulator (it writes its flash then) and compares the dump with the firmware's
    // bytes from the base, the rest erased.
    void ExpectFlashHolds(const std::vector<uint8_t>& firmware);

    CSimProcess m_sim;
    std::string m_dump = MakeTempPath("flash-cli-dump");
    std::string m_simLog = MakeTempPath("flash-cli-sim-log");
    // What starts tovik-flash: the program, or a runner (an emulator) and the program.
    std::vector<std::string> m_flash{TOVIK_FLASH_PATH};
    std::vector<std::string> m_link;
};
