// tovik-flash against a lossy simulated bootloader: whatever the faults, a run that says
// "Verification successfull" has left exactly the firmware's bytes in the device's flash, and
// a run that did not is reported with status 1. Answers carry only their code, so a duplicated
// answer followed by a lost request acknowledges a chunk the device never saw: the verify
// must catch that, never the operator. The flash is judged against the generator's bytes,
// not against anything the loader computed.
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"
#include "support/DeviceFlash.h"
#include "support/HexTempFile.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{
constexpr int kRunLimitMs = 120000;
constexpr size_t kFirmwareBytes = 8 * 1024;

struct FaultCase
{
    const char* name;
    std::vector<std::string> faults;
    bool mustVerify;        // no fault that the attempts could fail to absorb
    bool blankLine = false; // an empty line after the fourth line, as editors leave them
    std::vector<const char*> seeds = {"11", "12"};
    std::vector<std::string> loader = {}; // tovik-flash's own options
    bool serial = false;                  // over a pseudo-terminal instead of UDP
    size_t firmwareBytes = kFirmwareBytes;
};

const FaultCase kCases[] = {
    {"no_faults", {}, true},
    // A flash that is wrong whatever the link does: a broken verdict would claim it.
    {"a_worn_cell", {"--stuck-byte", "0x9D000123"}, false, false, {"1"}},
    {"lost_and_corrupted_answers", {"--drop-answers", "0.05", "--corrupt", "0.05"}, false},
    {"duplicates_with_lost_requests", {"--drop", "0.03", "--duplicate", "0.05"}, false},
    {"all_faults",
     {"--drop", "0.1", "--drop-answers", "0.1", "--corrupt", "0.05", "--duplicate", "0.02"},
     false},
    {"blank_line_with_losses_and_duplicates",
     {"--drop", "0.02", "--drop-answers", "0.02", "--duplicate", "0.02"},
     false,
     true,
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    // Each answer twice: the copy is stale by the time the next chunk goes out and must be
    // dropped, or it acknowledges that chunk, and every lost request then loses a chunk.
    {"every_answer_doubled_with_lost_requests",
     {"--drop", "0.1", "--duplicate", "1"},
     true,
     false,
     {"21", "22"},
     {"--attempts", "10", "--retries", "2"}},
    // A serial line keeps every byte in order, so a late copy of an answer arrives behind the
    // next request. Answers slower than the chunk time-out: every chunk is sent twice and
    // answered twice, and the copy must not acknowledge the next chunk.
    {"serial_answers_slower_than_the_chunk_time_out",
     {"--delay-ms", "600"},
     true,
     false,
     {"31"},
     {},
     true,
     1024},
    {"serial_lost_requests_and_doubled_answers",
     {"--drop", "0.15", "--duplicate", "0.3"},
     false,
     false,
     {"41", "42", "43"},
     {"--retries", "3"},
     true},
};

std::vector<uint8_t> Firmware(size_t bytes)
{
    return MakeSampleFirmware(bytes, 0x2545F491);
}

std::string FirmwareFile(const std::vector<uint8_t>& firmware, bool blankLine)
{
    std::string text = WriteIntelHex(firmware.data(), firmware.size(), 0x1D000000);
    if (blankLine)
    {
        size_t fourth = 0;
        for (int line = 0; line < 4; ++line)
            fourth = text.find('\n', fourth) + 1;
        text.insert(fourth, "\n");
    }
    return text;
}

class FaultSoakTest : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(FaultSoakTest, SuccessIsClaimedOnlyForARightFlash)
{
    const std::vector<uint8_t> firmware = Firmware(GetParam().firmwareBytes);
    CHexTempFile hex(FirmwareFile(firmware, GetParam().blankLine));
    const std::vector<uint8_t> expected = FlashHolding(firmware);
    const std::string verifiedRange =
        "Verified range: start 0x9D000000 length " + std::to_string(firmware.size()) + " ";

    for (const char* seed : GetParam().seeds)
    {
        SCOPED_TRACE(std::string("seed ") + seed);
        const std::string dump = MakeTempPath("fault-soak-dump");
        CSimProcess sim;
        std::vector<std::string> args{"--quiet", "--seed", seed, "--dump", dump};
        if (GetParam().serial)
            args.push_back("--pty");
        else
            args.insert(args.end(), {"--udp", "127.0.0.1:0"});
        args.insert(args.end(), GetParam().faults.begin(), GetParam().faults.end());
        ASSERT_TRUE(sim.Start(args));

        std::vector<std::string> command{TOVIK_FLASH_PATH};
        if (GetParam().serial)
            command.insert(command.end(), {"--serial", sim.PtyPath()});
        else
            command.insert(command.end(), {"--udp", "127.0.0.1:" + std::to_string(sim.UdpPort())});
        command.insert(command.end(), GetParam().loader.begin(), GetParam().loader.end());
        command.insert(command.end(), {"flash", hex.Path()});
        const ProcessOutcome run = RunToExit(command, kRunLimitMs);
        EXPECT_EQ(sim.Stop(), 0);
        const std::vector<uint8_t> flash = ReadWholeFile(dump);
        std::remove(dump.c_str());

        const bool claimed = run.out.find("Verification successfull") != std::string::npos;
        if (claimed)
        {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(flash == expected) << "success claimed, but the device's flash differs";
            EXPECT_NE(run.out.find(verifiedRange), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("application on the board is incomplete"), std::string::npos)
                << "a retry put the application back\n"
                << run.out;
        }
        else
        {
            EXPECT_EQ(run.status, 1) << "a failed run ends with status 1\n" << run.out << run.err;
        }
        if (GetParam().mustVerify)
        {
            EXPECT_TRUE(claimed) << run.out << run.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSoakTest, ::testing::ValuesIn(kCases), CaseName);
} // namespace
