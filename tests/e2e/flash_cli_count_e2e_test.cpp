// The production options to the count: how many erase-program-verify passes --retries makes
// and how many requests --attempts sends, each counted from the simulator's request log.
#include "harness/HexWriter.h"
#include "support/FlashCli.h"
#include "support/HexTempFile.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
size_t CountOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// A device whose first `failing` verifies answer a wrong CRC, flashed with `--retries retries`.
struct RetriesCase
{
    const char* name;
    unsigned failing;
    unsigned retries;
};

class FlashRetriesCountTest : public FlashCliTest, public ::testing::WithParamInterface<RetriesCase>
{
};

TEST_P(FlashRetriesCountTest, MakesOnePassMoreThanTheFailuresItMayRetry)
{
    const RetriesCase& c = GetParam();
    StartUdpLogged({"--fail-verifies", std::to_string(c.failing)});
    CHexTempFile hex(FirmwareHex(MakeSampleFirmware(1024, 21)));

    const ProcessOutcome run = FlashMerged({"--retries", std::to_string(c.retries), "flash", hex.Path()});

    const unsigned passes = std::min(c.failing, c.retries) + 1;
    const bool verified = c.failing <= c.retries;
    EXPECT_EQ(run.status, verified ? 0 : 1) << run.out << run.err;
    const std::vector<std::string> lines = LogLines(run.out);
    // Each pass after the first is announced with its number, in order.
    std::vector<std::string> announced;
    for (const std::string& line : lines)
        if (line.rfind("Retrying erase, program and verify", 0) == 0)
            announced.push_back(line);
    std::vector<std::string> expected;
    for (unsigned pass = 2; pass <= passes; ++pass)
        expected.push_back("Retrying erase, program and verify (pass " + std::to_string(pass) + " of " +
                           std::to_string(c.retries + 1) + ")");
    EXPECT_EQ(announced, expected) << run.out;
    EXPECT_EQ(CountOf(lines, "Flash Erased"), passes) << run.out;
    EXPECT_EQ(CountOf(lines, "Verification failed"), verified ? passes - 1 : passes) << run.out;
    EXPECT_EQ(CountOf(lines, "Verification successfull"), verified ? 1u : 0u) << run.out;
    // What the device saw: one erase a pass, and a verify a pass while the passes verify.
    EXPECT_EQ(SimLogCount("erase: flash window erased"), passes) << FileText(m_simLog);
    if (verified)
    {
        EXPECT_EQ(SimLogCount("verify: "), passes) << FileText(m_simLog);
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, FlashRetriesCountTest,
                         ::testing::Values(RetriesCase{"NoFailure", 0, 2},
                                           RetriesCase{"OneFailureOfTwo", 1, 2},
                                           RetriesCase{"AsManyAsRetries", 2, 2},
                                           RetriesCase{"MoreThanRetries", 3, 1},
                                           RetriesCase{"NoRetries", 1, 0}),
                         CaseName);

// A device that never answers one step: --attempts sends exactly so many of its requests.
struct AttemptsCase
{
    const char* name;
    const char* mutedCode; // the step's command code
    const char* step;
    unsigned attempts;
    unsigned timeoutMs; // of each attempt, the step's own
};

class FlashAttemptsCountTest : public FlashCliTest, public ::testing::WithParamInterface<AttemptsCase>
{
};

TEST_P(FlashAttemptsCountTest, SendsExactlyTheAttemptsThenGivesUp)
{
    const AttemptsCase& c = GetParam();
    StartUdpLogged({"--mute", c.mutedCode});
    CHexTempFile hex(FirmwareHex(MakeSampleFirmware(1024, 22)));

    const ProcessOutcome run = Flash({"--attempts", std::to_string(c.attempts), "flash", hex.Path()});

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, std::string(c.step) + ": no answer from " + m_link[1] + " after " +
                                      std::to_string(c.attempts) +
                                      (c.attempts == 1 ? " attempt of " : " attempts of ") +
                                      std::to_string(c.timeoutMs) + " ms"))
        << run.err;
    // Each time-out passed before the program gave up, so every request sent is in the log.
    EXPECT_EQ(SimLogCount(std::string("request code ") + c.mutedCode + " not answered (muted)"), c.attempts)
        << FileText(m_simLog);
}

INSTANTIATE_TEST_SUITE_P(Steps, FlashAttemptsCountTest,
                         ::testing::Values(AttemptsCase{"Erase", "2", "erase", 2, 5000},
                                           AttemptsCase{"Program", "3", "program", 5, 500},
                                           AttemptsCase{"Verify", "4", "verify", 1, 5000}),
                         CaseName);
} // namespace
