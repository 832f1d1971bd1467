// What tovik-flash prints: quiet, JSON lines and trace output of runs against the simulated
// bootloader, the progress bar on a terminal, and the info report of crafted files.
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"
#include "sim/BootSim.h"
#include "support/DeviceFlash.h"
#include "support/FlashCli.h"
#include "support/HexTempFile.h"
#include "support/JsonLines.h"
#include "support/NamedCases.h"
#include "support/PeerSocket.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Both runs talk to the same simulated board, so the second depends on the first: the flash leaves
// the image with seed 5 on the board, and verifying the image with seed 6 must then fail. Swapping
// the two runs would break the test.
TEST_F(FlashCliTest, QuietPrintsNothingOnSuccessAndTheFailureOnStandardError)
{
    StartUdp();
    CHexTempFile good(FirmwareHex(MakeSampleFirmware(1024, 5)));
    CHexTempFile other(FirmwareHex(MakeSampleFirmware(1024, 6)));

    const ProcessOutcome ok = Flash({"--quiet", "flash", good.Path()});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(ok.err, "");

    // A failure is told on standard error even under --quiet, while standard output stays empty,
    // so a script that reads only standard output has to look at the exit status.
    const ProcessOutcome failed = Flash({"--quiet", "verify", other.Path()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(Contains(failed.err, "Verification failed")) << failed.err;
}

// The loop sorts the objects of one run by type and checks each as it passes; the texts and steps
// it gathers are compared as whole sequences afterwards. An object of another type, such as the
// closing result, passes the loop unchecked and is looked at separately.
TEST_F(FlashCliTest, JsonLinesParseAndCarryLogProgressAndResult)
{
    StartUdp();
    const std::vector<uint8_t> firmware = MakeSampleFirmware(16384, 7);
    CHexTempFile hex(FirmwareHex(firmware));

    const ProcessOutcome run = Flash({"--json", "flash", hex.Path()});

    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<JsonObject> objects = ParseJsonLines(run.out);
    ASSERT_FALSE(objects.empty());
    std::vector<std::string> logTexts;
    std::vector<std::string> steps;
    // Starts below zero so that a first progress object of 0 percent still passes the
    // strictly-greater check.
    double lastPercent = -1;
    for (const JsonObject& object : objects)
    {
        const std::string& type = object.at("type").text;
        if (type == "log")
            logTexts.push_back(object.at("text").text);
        else if (type == "step")
        {
            // Step and event are joined into one string, such as "erase start", so that a single
            // list comparison proves both the order of the steps and that each start is followed
            // by its own end.
            steps.push_back(object.at("step").text + " " + object.at("event").text);
            if (object.at("event").text == "end")
            {
                EXPECT_EQ(object.at("outcome").text, "ok");
                EXPECT_GE(object.at("elapsed_s").number, 0);
            }
        }
        else if (type == "progress")
        {
            const double percent = object.at("percent").number;
            // Strictly greater, not equal: a percentage printed twice is a failure. With the check
            // for 100 after the loop, this also means that 100 is printed exactly once.
            EXPECT_GT(percent, lastPercent) << "progress objects come on percent changes only";
            lastPercent = percent;
            EXPECT_LE(object.at("done").number, object.at("total").number);
            // The total is the 16384 bytes of the image, not the longer hex text that carries
            // them; the result's "size" further down is the one that counts the file's text.
            EXPECT_EQ(object.at("total").number, firmware.size()) << "progress counts data bytes";
        }
    }
    EXPECT_EQ(lastPercent, 100);
    // The flash command is the whole chain of version, erase, program, verify and run. A step
    // added, dropped or moved in the program has to be changed here too.
    EXPECT_EQ(steps, (std::vector<std::string>{"version start", "version end", "erase start", "erase end",
                                               "program start", "program end", "verify start", "verify end",
                                               "run start", "run end"}));
    // The texts are compared exactly, spelling and the newline that opens the last one included,
    // so rewording a log line in the program fails here.
    EXPECT_EQ(logTexts, (std::vector<std::string>{
                            "Please reset device and invoke bootloader", "Device connected",
                            "Bootloader Firmware Version: 1.0", "Flash Erased", "Programming completed",
                            "Verification successfull", "\nCommand issued to run application"}));
    // The result has to be the last object of the output: a reader can take the final line as the
    // outcome of the run.
    const JsonObject& result = objects.back();
    EXPECT_EQ(result.at("type").text, "result");
    EXPECT_EQ(result.at("status").text, "ok");
    EXPECT_EQ(result.at("exit").number, 0);
    EXPECT_TRUE(result.at("verified").boolean);
    // The CRC the board reported and the CRC of the image are separate fields; after a good verify
    // both equal the value worked out here from the firmware bytes.
    EXPECT_EQ(result.at("device_crc").number, DeviceCrc(firmware));
    EXPECT_EQ(result.at("image_crc").number, DeviceCrc(firmware));
    EXPECT_EQ(result.at("verify_length").number, firmware.size());
    EXPECT_EQ(result.at("firmware").text, hex.Path());
    // A SHA-256 digest is 32 bytes, hence 64 hex digits. Only the length is checked, not the
    // digest itself.
    EXPECT_EQ(result.at("sha256").text.size(), 64u);
    EXPECT_EQ(result.at("size").number, FileText(hex.Path()).size());
    EXPECT_GT(result.at("elapsed_s").number, 0);
}

// Standard output is captured here, so it is no terminal and progress must come as whole lines
// that can be read back one by one.
TEST_F(FlashCliTest, WithoutATerminalProgressComesAsLogLinesInBytes)
{
    // A simulated line of 115200 baud: slow enough for the run to pass through every tenth.
    StartPty({"--baud", "115200"});
    const std::vector<uint8_t> firmware = MakeSampleFirmware(32768, 8);
    CHexTempFile hex(FirmwareHex(firmware));

    const ProcessOutcome run = Flash({"flash", hex.Path()});

    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<int> tenths;
    // The prefix is 13 characters long, so substr(13) begins at the number and stoi stops at the
    // percent sign: "Programming: 57%, ..." gives 57 and then tenth 5. The colon in the prefix
    // keeps out the "Programming completed" line.
    for (const std::string& line : Lines(run.out))
        if (line.rfind("Programming: ", 0) == 0)
            tenths.push_back(std::stoi(line.substr(13)) / 10);
    // At least one line for every tenth, in order, and the last one the whole file.
    ASSERT_FALSE(tenths.empty()) << run.out;
    // Equal neighbours are allowed, since several lines may fall into one tenth; only a step
    // backwards fails.
    EXPECT_TRUE(std::is_sorted(tenths.begin(), tenths.end())) << run.out;
    // Percentages 0 to 9 give tenth 0, 90 to 99 give 9, and 100 alone gives 10, so a complete run
    // shows the 11 different values 0 to 10.
    EXPECT_EQ(std::set<int>(tenths.begin(), tenths.end()).size(), 11u) << run.out;
    EXPECT_TRUE(Contains(run.out, "Programming: 100%, 32768 of 32768 bytes")) << run.out;
}

// A run that cannot finish names the step, the link and the attempts, and says why where the
// link can tell, on standard error; standard output keeps only the log.
TEST(FlashCliFailureLine, ClosedUdpPortIsNamedWithTheRefusal)
{
    // A port that was bound a moment ago and given back: nothing listens on it.
    const uint16_t port = CPeerSocket().Port();
    const std::string where = "127.0.0.1:" + std::to_string(port);

    const ProcessOutcome run = RunFlash({"--udp", where, "version"});

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "No Response from the device. Operation failed\nversion: no answer from " +
                                      where + " after 30 attempts of 200 ms: the host refused the requests"))
        << run.err;
    EXPECT_EQ(run.out, "Board: UDP " + where + "\nPlease reset device and invoke bootloader\n");
}

TEST_F(FlashCliTest, KilledPeerMidFlashIsNamedWithTheHangUpAndTheIncompleteApplication)
{
    StartPty({"--baud", "115200"});
    CHexTempFile hex(FirmwareHex(MakeSampleFirmware(131072, 9)));
    const std::string outPath = MakeTempPath("flash-cli-hangup-out");
    CChildProcess flash;
    ASSERT_TRUE(flash.Start(FlashArgv({"flash", hex.Path()}), outPath, outPath));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    while (std::chrono::steady_clock::now() < limit && !Contains(FileText(outPath), "Programming: "))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(m_sim.Pid(), SIGKILL);

    EXPECT_EQ(flash.Wait(kRunLimitMs), 1);
    const std::string out = FileText(outPath);
    EXPECT_TRUE(Contains(out, "No Response from the device. Operation failed\nprogram: no answer from " +
                                  m_sim.PtyPath() +
                                  " after 3 attempts of 500 ms: the other end of the line hung up"))
        << out;
    EXPECT_TRUE(
        Contains(out, "The application on the board is incomplete; the board stays in its bootloader"))
        << out;
    std::remove(outPath.c_str());
}

// Writes to /dev/full fail with ENOSPC. The version request itself can succeed, as it does in the
// trace test, so the status of 1 comes from the lost output alone: a run whose report never
// arrived must not count as good.
TEST_F(FlashCliTest, LostStandardOutputFailsTheRun)
{
    StartUdp();
    const std::string errPath = MakeTempPath("flash-cli-full-err");
    CChildProcess flash;
    // Standard error goes to a file of its own, the one place left where the program can say what
    // went wrong.
    ASSERT_TRUE(flash.Start(FlashArgv({"version"}), "/dev/full", errPath));

    EXPECT_EQ(flash.Wait(kRunLimitMs), 1);
    EXPECT_TRUE(Contains(FileText(errPath), "cannot write to standard output: No space left on device"))
        << FileText(errPath);
    std::remove(errPath.c_str());
}

TEST_F(FlashCliTest, TraceShowsEveryFrameOnStandardError)
{
    StartUdp();

    const ProcessOutcome run = Flash({"--trace", "version"});

    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0], "> 01 10 01 21 10 10 04"); // the version request
    EXPECT_EQ(lines[1].rfind("< 01 10 01", 0), 0u) << lines[1];
    EXPECT_EQ(LogLines(run.out), RunLog({kFlashLog.begin(), kFlashLog.begin() + 3}))
        << "the log stays on standard output";
}

TEST(FlashCliInfo, ReportsTheFiguresOfACraftedFile)
{
    const std::string first(16, '\x11');
    const std::string second("\x22\x23\x24\x25", 4);
    const std::string text = HexRecordLine(4, 0, std::string("\x1D\x00", 2)) + "\n"     // 1
                             + HexRecordLine(0, 0x0000, first) + "\r\n"                 // 2
                             + WithBadChecksum(HexRecordLine(0, 0x0010, second)) + "\n" // 3
                             + HexRecordLine(4, 0, std::string("\x1F\xC0", 2)) + "\n"   // 4: boot region
                             + HexRecordLine(0, 0x0000, std::string(8, '\x33')) + "\n"  // 5
                             + HexRecordLine(4, 0, std::string("\x00\x00", 2)) + "\n"   // 6: 0x80000000
                             + HexRecordLine(0, 0x0100, std::string(4, '\x44')) + "\n"  // 7
                             + HexRecordLine(4, 0, std::string("\x1D\x00", 2)) + "\n"   // 8
                             + "\n"                                                     // 9: skipped
                             + HexRecordLine(0, 0x0040, std::string(4, '\x55')) + "\n"  // 10
                             + HexRecordLine(1, 0, "") + "\n";                          // 11
    CHexTempFile hex(text);

    const ProcessOutcome run = RunFlash({"--json", "info", hex.Path()});

    ASSERT_EQ(run.status, 2) << run.err;
    const std::vector<JsonObject> objects = ParseJsonLines(run.out);
    ASSERT_EQ(objects.size(), 2u) << run.out;
    const JsonObject& info = objects[0];
    EXPECT_EQ(info.at("type").text, "hex-info");
    const std::map<std::string, double> expected{
        {"lines", 11},
        {"records", 10},
        {"blank_lines", 1},
        {"data", 5},
        {"extended_linear_address", 4},
        {"end_of_file", 1},
        {"bad_checksums", 1},
        {"first_bad_checksum_line", 3},
        {"placed_records", 3},
        {"placed_bytes", 24},
        {"boot_region", 1},
        {"outside_window", 1},
        {"verify_start", kDeviceFlashBase},
        {"verify_length", 0x44},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(info.at(key).number, value) << key;
    const std::string placed = first + second + std::string(0x2C, '\xFF') + std::string(4, '\x55');
    EXPECT_EQ(info.at("verify_crc").number,
              SimCrc16Update(0, reinterpret_cast<const uint8_t*>(placed.data()), placed.size()));
    EXPECT_TRUE(info.at("verify_valid").boolean);
    EXPECT_FALSE(info.at("flashable").boolean);
    EXPECT_EQ(objects[1].at("type").text, "result");

    const ProcessOutcome textRun = RunFlash({"info", hex.Path()});
    EXPECT_EQ(textRun.status, 2);
    EXPECT_TRUE(Contains(textRun.out, "Bad record checksums: 1 (first at line 3)")) << textRun.out;
    EXPECT_TRUE(Contains(textRun.out, "Verify range: start 0x9D000000 length 68")) << textRun.out;
    EXPECT_TRUE(Contains(textRun.out, "Flashable: no, line 3: bad record checksum")) << textRun.out;
}

// A record with an odd digit count still places its decoded bytes: the report counts what the
// image build placed, so its figures and the verify range agree, and the file is refused.
TEST(FlashCliInfo, FiguresAgreeWithTheVerifyRangeForAMalformedRecord)
{
    CHexTempFile hex(":020000041D00DD\n:0200000011A\n:00000001FF\n");

    const ProcessOutcome run = RunFlash({"--json", "info", hex.Path()});

    ASSERT_EQ(run.status, 2) << run.err;
    const std::vector<JsonObject> objects = ParseJsonLines(run.out);
    ASSERT_FALSE(objects.empty()) << run.out;
    const JsonObject& info = objects[0];
    EXPECT_EQ(info.at("placed_records").number, 1);
    EXPECT_EQ(info.at("placed_bytes").number, 2);
    EXPECT_EQ(info.at("truncated").number, 0);
    EXPECT_EQ(info.at("verify_length").number, 4);
    EXPECT_EQ(info.at("malformed").number, 1);
    EXPECT_EQ(info.at("first_malformed_line").number, 2);
    EXPECT_FALSE(info.at("flashable").boolean);
}

TEST(FlashCliInfo, FileWithoutDataInTheWindowHasNoVerifyRange)
{
    CHexTempFile hex(HexRecordLine(4, 0, std::string("\x1F\xC0", 2)) + "\n" +
                     HexRecordLine(0, 0, std::string(4, '\x01')) + "\n" + HexRecordLine(1, 0, "") + "\n");

    const ProcessOutcome run = RunFlash({"info", hex.Path()});

    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(Contains(run.out, "Verify range: none")) << run.out;
}

TEST(FlashCliInfo, JsonEscapesAwkwardFileNames)
{
    CHexTempFile hex(HexRecordLine(1, 0, "") + "\n", "-quote\"back\\slash\ttab.hex");

    const ProcessOutcome run = RunFlash({"--json", "info", hex.Path()});

    EXPECT_EQ(run.status, 2) << run.err;
    const std::vector<JsonObject> objects = ParseJsonLines(run.out);
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects[0].at("file").text, hex.Path());

    // A byte that is no UTF-8 cannot be said in JSON: the line stays valid, the byte is U+FFFD.
    CHexTempFile latin1(HexRecordLine(1, 0, "") + "\n", "-caf\xE9.hex");
    const ProcessOutcome odd = RunFlash({"--json", "info", latin1.Path()});
    const std::vector<JsonObject> oddObjects = ParseJsonLines(odd.out);
    ASSERT_FALSE(oddObjects.empty()) << odd.out;
    EXPECT_NE(oddObjects[0].at("file").text.find("caf\xEF\xBF\xBD.hex"), std::string::npos);
}

// The bar is for a person at a terminal: give standard error a pseudo-terminal of a width.
struct TerminalCase
{
    const char* name;
    unsigned short columns;
    const char* shows; // on the bar's last drawing
};

// FlashCliTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class FlashCliTerminalTest : public FlashCliTest, public ::testing::WithParamInterface<TerminalCase>
{
};

TEST_P(FlashCliTerminalTest, ProgressBarFitsTheTerminalAndEndsItsLine)
{
    StartUdp();
    CHexTempFile hex(FirmwareHex(MakeSampleFirmware(65536, 8)));
    CPseudoTerminal terminal;
    ASSERT_GE(terminal.Master(), 0);
    winsize size{};
    // The width is set through the master before the program starts, so it is in place when the
    // first bar is drawn. The slave side sees the same size.
    size.ws_row = 24;
    size.ws_col = GetParam().columns;
    ASSERT_EQ(::ioctl(terminal.Master(), TIOCSWINSZ, &size), 0);
    CChildProcess flash;
    // Only standard error is a terminal here. Standard output goes to /dev/null, so what is read
    // from the terminal is the bar and whatever else goes to standard error.
    ASSERT_TRUE(flash.Start(FlashArgv({"flash", hex.Path()}), "/dev/null", terminal.SlavePath()));

    // Drain the terminal until the program has gone and its side of the terminal is closed.
    std::string screen;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    bool exited = false;
    while (std::chrono::steady_clock::now() < limit)
    {
        // The terminal has to be read while the program runs: its buffer is small, and a program
        // that fills it would block in its write and never finish. The 50 ms bound lets the loop
        // notice the exit when nothing arrives.
        pollfd p{terminal.Master(), POLLIN, 0};
        if (::poll(&p, 1, 50) > 0)
        {
            char buffer[4096];
            const ssize_t n = ::read(terminal.Master(), buffer, sizeof buffer);
            if (n > 0)
            {
                screen.append(buffer, static_cast<size_t>(n));
                continue;
            }
        }
        // The flag is tested before it is refreshed, so after the exit is first seen there is at
        // least one more poll. Output written just before the end is still collected, and the loop
        // leaves only once a round brings nothing.
        if (exited)
            break; // nothing more, or EIO: nobody holds the terminal any more
        exited = flash.HasExited();
    }
    EXPECT_TRUE(exited) << "tovik-flash did not finish";

    EXPECT_EQ(flash.Wait(0), 0);
    // Every drawing: from a carriage return to the clear-to-end or the line's end.
    std::string last;
    for (size_t at = screen.find('\r'); at != std::string::npos; at = screen.find('\r', at + 1))
    {
        // npos is the largest size_t, so min picks whichever end exists. In "\rProgramming
        // 50%\x1b[K" the return is at 0 and the clear at 16, which gives the 15 characters between
        // them. With neither found, substr takes the rest of the screen.
        const size_t end = std::min(screen.find("\x1b[K", at), screen.find_first_of("\r\n", at + 1));
        const std::string drawing = screen.substr(at + 1, end - at - 1);
        // Other text passes here too; a "\r\n" line end, for example, yields an empty drawing from
        // its carriage return.
        if (drawing.rfind("Programming", 0) != 0)
            continue;
        // Strictly less: at 80 columns a drawing has at most 79 characters. Filling the last
        // column could wrap the line, and a carriage return would then no longer reach its start.
        EXPECT_LT(drawing.size(), GetParam().columns) << drawing;
        last = drawing;
    }
    EXPECT_TRUE(Contains(last, GetParam().shows)) << screen;
    // The search starts from the last 100 percent, since newlines before it say nothing about
    // whether the finished bar's line was closed.
    const size_t full = screen.rfind("100%");
    ASSERT_NE(full, std::string::npos) << screen;
    EXPECT_NE(screen.find('\n', full), std::string::npos) << "the bar's line is ended when done";
}

// At 80 columns there is room for the bar and the sizes, 65536 bytes being 64.0 KiB. At 20 columns
// only 19 may be used: "Programming 100%" takes 16 of them, so bar and sizes have to go.
INSTANTIATE_TEST_SUITE_P(Widths, FlashCliTerminalTest,
                         ::testing::Values(TerminalCase{"Wide", 80, "] 100% 64.0 KiB of 64.0 KiB"},
                                           TerminalCase{"Narrow", 20, "Programming 100%"}),
                         CaseName);
} // namespace
