// tovik-flash's record file and result lines against the simulated bootloader: a record file
// that is no regular file refused before any board is touched, a full disk that leaves the
// file valid JSON lines, records of unverified boards, one word for an outcome in every output,
// and a message in every failing result.
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"
#include "support/DeviceFlash.h"
#include "support/FlashCli.h"
#include "support/HexTempFile.h"
#include "support/JsonLines.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// Keeps the order of the input, which the callers rely on when they take the last step's outcome.
// Every object needs a "type", since it is looked up without asking whether it is there.
std::vector<JsonObject> OfType(const std::vector<JsonObject>& objects, const std::string& type)
{
    std::vector<JsonObject> found;
    for (const JsonObject& object : objects)
        if (object.at("type").text == type)
            found.push_back(object);
    return found;
}

// Each board's result line of a run's --json output.
std::vector<JsonObject> Results(const std::string& out)
{
    return OfType(ParseJsonLines(out), "result");
}

// 16 bytes at the base of the window, over the cell that --stuck-byte 0x9D000000 wears out.
std::string FileAtTheBase()
{
    // The explicit length of 2 keeps the zero byte of the upper address. With 0x1D00 there and
    // offset 0 in the data record, the bytes begin at the window's base, 0x9D000000.
    return HexRecordLine(4, 0, std::string("\x1D\x00", 2)) + "\n" +
           HexRecordLine(0, 0, std::string(16, '\xAA')) + "\n" + HexRecordLine(1, 0, "") + "\n";
}

class FlashRecordTest : public FlashCliTest
{
protected:
    // Removal sits in the destructor so that it also happens when an ASSERT leaves the test early.
    // A record file that was never created makes the call fail, which does no harm.
    ~FlashRecordTest() override { std::remove(m_record.c_str()); }

    // gtest builds a new fixture for each test, so the path is made anew for every test and every
    // parameter, and the record counts below start from nothing.
    std::string m_record = MakeTempPath("flash-record");
};

// The parameter: a path that names no regular file, made by the test.
struct NotAFileCase
{
    const char* name;
    // A function, not a ready path: parameters are set up before the tests run, and the FIFO or
    // folder should exist only while its own test does.
    std::string (*make)();
    const char* says;
};

// An empty string means failure, with errno still telling why; the callers assert on it before
// they use the path.
std::string MakeFifo()
{
    const std::string path = MakeTempPath("record-fifo");
    return ::mkfifo(path.c_str(), 0600) == 0 ? path : "";
}

// Follows the same convention as MakeFifo, so both fit the make pointer of NotAFileCase.
std::string MakeFolder()
{
    const std::string path = MakeTempPath("record-folder");
    return ::mkdir(path.c_str(), 0700) == 0 ? path : "";
}

class FlashRecordNotAFileTest : public FlashRecordTest, public ::testing::WithParamInterface<NotAFileCase>
{
};

TEST_P(FlashRecordNotAFileTest, IsRefusedBeforeAnyBoardIsTouched)
{
    // The logged variant of the simulator keeps the requests it receives, which SimRequests gives
    // back at the end to show that there were none.
    StartUdpLogged();
    CHexTempFile hex(FileAtTheBase());
    const std::string path = GetParam().make();
    ASSERT_FALSE(path.empty()) << std::strerror(errno);

    // A FIFO nobody reads would hold an open that waits: the run is bounded.
    const ProcessOutcome run = RunToExit(FlashArgv({"--json", "--record", path, "flash", hex.Path()}), 20000);

    // Status 2 goes with "bad-input": the user's arguments are at fault, not the board (1) or the
    // link (3).
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    const std::vector<JsonObject> results = Results(run.out);
    ASSERT_EQ(results.size(), 1u) << run.out;
    EXPECT_EQ(results[0].at("status").text, "bad-input");
    EXPECT_TRUE(Contains(results[0].at("message").text, GetParam().says)) << results[0].at("message").text;
    // The record path has to be checked before the first request goes out. Checked later, a bad
    // path would show up only after the board had been erased or written, with no place to note
    // it.
    EXPECT_EQ(SimRequests(), std::vector<std::string>{}) << "the board was touched";
    // The system's own device node must stay: run as root, the removal below would delete
    // /dev/null.
    if (path.rfind("/dev/", 0) != 0)
    {
        // The path may be a FIFO or a folder, so both calls are made; one that finds nothing to
        // remove fails, and its result is ignored.
        std::remove(path.c_str());
        ::rmdir(path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FlashRecordNotAFileTest,
                         ::testing::Values(NotAFileCase{"Fifo", MakeFifo, "not a regular file (a FIFO)"},
                                           NotAFileCase{"Folder", MakeFolder,
                                                        "not a regular file (a directory)"},
                                           NotAFileCase{"DevNull", [] { return std::string("/dev/null"); },
                                                        "not a regular file (a character device)"}),
                         CaseName);

// Two runs share one record file, and the second adds its line after the first, so records[0]
// belongs to the unverified run and records[1] to the verified one.
TEST_F(FlashRecordTest, RecordsSayWhetherTheBoardWasVerified)
{
    StartUdp();
    const std::vector<uint8_t> firmware = MakeSampleFirmware(2048, 31);
    CHexTempFile hex(FirmwareHex(firmware));

    // Each run must succeed before the file is read, hence ASSERT: with one of them failed, the
    // indexes below would point at the wrong record.
    ASSERT_EQ(Flash({"--no-verify", "--record", m_record, "program", hex.Path()}).status, 0);
    ASSERT_EQ(Flash({"--record", m_record, "flash", hex.Path()}).status, 0);

    const std::vector<JsonObject> records = ParseJsonLines(FileText(m_record));
    ASSERT_EQ(records.size(), 2u) << FileText(m_record);
    const JsonObject& unverified = records[0];
    EXPECT_EQ(unverified.at("outcome").text, "ok");
    // The kind is checked as well as the value, so that only a real JSON false passes and not a
    // null or a number whose boolean field happens to be false.
    EXPECT_EQ(unverified.at("verified").kind, JsonValue::Kind::Bool);
    EXPECT_FALSE(unverified.at("verified").boolean);
    // The keys have to be absent, not zero: a zero CRC or length could be taken for the figures of
    // a real verify.
    for (const char* key : {"verify_start", "verify_length", "verify_crc"})
        EXPECT_EQ(unverified.count(key), 0u) << key << " of a verify that was not made";
    const JsonObject& verified = records[1];
    EXPECT_TRUE(verified.at("verified").boolean);
    EXPECT_EQ(verified.at("verify_start").number, kDeviceFlashBase);
    EXPECT_EQ(verified.at("verify_length").number, VerifyLength(firmware.size()));
    EXPECT_EQ(verified.at("verify_crc").number, DeviceCrc(firmware));
    // The single pass is written down as a count, while "attempts" is left out altogether.
    EXPECT_EQ(verified.at("passes").number, 1);
    EXPECT_EQ(verified.count("attempts"), 0u);
    // The record's claim is checked against the simulated board's memory, so a record that merely
    // says the right thing is not enough.
    ExpectFlashHolds(firmware);
}

// Started with standard output closed, the program must not take descriptor 1 for the record
// file: its log would go in among the records.
TEST_F(FlashRecordTest, WithStandardOutputClosedTheRecordHoldsOnlyJsonLines)
{
    StartUdp();
    CHexTempFile hex(FirmwareHex(MakeSampleFirmware(1024, 5)));
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-"};
    for (const std::string& arg : FlashArgv({"--record", m_record, "flash", hex.Path()}))
        argv.push_back(arg);
    const ProcessOutcome run = RunToExit(argv, kRunLimitMs);

    EXPECT_EQ(run.status, 0) << run.err;
    const std::string text = FileText(m_record);
    const std::vector<JsonObject> records = ParseJsonLines(text);
    ASSERT_EQ(records.size(), 1u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_TRUE(records[0].at("verified").boolean);
}

TEST_F(FlashRecordTest, AnEmptyRecordPathIsRefused)
{
    CHexTempFile hex(FirmwareHex(MakeSampleFirmware(1024, 5)));
    const ProcessOutcome run = RunFlash({"--udp", "127.0.0.1:9", "--record", "", "flash", hex.Path()});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(Contains(run.err, "--record needs a FILE")) << run.err;
}

// One word for each outcome: the result's status, the failing step's outcome and the record's
// outcome are the same.
struct OutcomeCase
{
    const char* name;
    // These are arguments for the simulator, not for tovik-flash. An empty list starts no
    // simulator at all, and for this reason the cases with nothing special to ask still pass
    // "--quiet".
    std::vector<std::string> sim; // none: the board's link does not open
    // When set, the run gets a SIGINT while it waits for the board.
    bool interrupt;
    const char* word;
    int exit;
};

class FlashOutcomeWordTest : public FlashRecordTest, public ::testing::WithParamInterface<OutcomeCase>
{
};

// Each case makes one run end in its own way, then looks for the same word in the three places
// that report it. Renaming an outcome in one of them alone fails here.
TEST_P(FlashOutcomeWordTest, IsTheSameInStepResultAndRecord)
{
    const OutcomeCase& c = GetParam();
    // The link has to be settled before FlashArgv is called below, as that builds the command line
    // from it.
    if (c.sim.empty())
        m_link = {"--serial", "/nonexistent/ttyTOVIK"};
    else
        StartUdp(c.sim);
    CHexTempFile hex(FileAtTheBase());
    const std::vector<std::string> argv = FlashArgv({"--json", "--record", m_record, "flash", hex.Path()});

    std::string out;
    int status = -1;
    if (c.interrupt)
    {
        // An interrupted run needs a process that can be signalled midway, so it is started by
        // hand with its output in a file, where the other cases simply run to their end.
        const std::string outPath = MakeTempPath("flash-record-out");
        CChildProcess flash;
        ASSERT_TRUE(flash.Start(argv, outPath));
        const auto limit = std::chrono::steady_clock::now() + 60s;
        // Waits for the prompt so that the signal meets a run that is already waiting for the
        // board, not one that is still starting. It must not come too late either: the same
        // simulator arguments without a signal end as "no-answer".
        while (std::chrono::steady_clock::now() < limit &&
               !Contains(FileText(outPath), "Please reset device"))
            std::this_thread::sleep_for(10ms);
        flash.Signal(SIGINT);
        status = flash.Wait(kRunLimitMs);
        out = FileText(outPath);
        std::remove(outPath.c_str());
    }
    else
    {
        const ProcessOutcome run = RunToExit(argv, kRunLimitMs);
        status = run.status;
        out = run.out;
    }

    EXPECT_EQ(status, c.exit) << out;
    const std::vector<JsonObject> objects = ParseJsonLines(out);
    const std::vector<JsonObject> results = OfType(objects, "result");
    ASSERT_EQ(results.size(), 1u) << out;
    EXPECT_EQ(results[0].at("status").text, c.word);
    // The exit status inside the result line has to match the one the process really returned,
    // checked just above.
    EXPECT_EQ(results[0].at("exit").number, c.exit);
    if (c.exit != 0)
    {
        EXPECT_FALSE(results[0].at("message").text.empty());
    }
    // Only the ends are gathered, since a start carries no outcome yet.
    std::vector<std::string> stepEnds;
    for (const JsonObject& step : OfType(objects, "step"))
        if (step.at("event").text == "end")
            stepEnds.push_back(step.at("outcome").text);
    if (c.sim.empty())
        EXPECT_TRUE(stepEnds.empty()) << "a link that does not open has no step";
    else
    {
        ASSERT_FALSE(stepEnds.empty());
        // The last end is the one that counts: in the verify-failed case, version, erase and
        // program end well before the verify fails. It also shows that no further step, such as
        // the run of the application, ended after the failure.
        EXPECT_EQ(stepEnds.back(), c.word);
    }
    const std::vector<JsonObject> records = ParseJsonLines(FileText(m_record));
    // Exactly one record in every case, the link that never opened and the interrupted run
    // included: a failed board is noted too, not only a good one.
    ASSERT_EQ(records.size(), 1u) << FileText(m_record);
    EXPECT_EQ(records[0].at("outcome").text, c.word);
}

// The statuses form groups: 1 for a board that does not answer or does not verify, 3 for a link
// that does not open, and 130 for the interrupt, which is 128 plus the number of SIGINT, 2, as
// shells count it.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FlashOutcomeWordTest,
    ::testing::Values(
        OutcomeCase{"Ok", {"--quiet"}, false, "ok", 0},
        OutcomeCase{"NoAnswer", {"--quiet", "--drop", "1"}, false, "no-answer", 1},
        OutcomeCase{"VerifyFailed", {"--quiet", "--stuck-byte", "0x9D000000"}, false, "verify-failed", 1},
        OutcomeCase{"LinkFailed", {}, false, "link-failed", 3},
        OutcomeCase{"Interrupted", {"--quiet", "--drop", "1"}, true, "interrupted", 130}),
    CaseName);

// Runs that end before any board's: their one result still says why. "HEX" stands for a good
// file, "BAD" for one refused, "FIFO" for a FIFO.
struct EarlyExitCase
{
    const char* name;
    // Passed on in order after "--json"; the placeholders are replaced only when they make up a
    // whole argument.
    std::vector<std::string> args;
    int exit;
    const char* says;
};

// No simulator and no record file are needed, so this derives from the plain parameter fixture and
// not from FlashRecordTest.
class FlashEarlyExitTest : public ::testing::TestWithParam<EarlyExitCase>
{
};

TEST_P(FlashEarlyExitTest, ResultCarriesAMessage)
{
    CHexTempFile good(FileAtTheBase());
    // The single record is sound but for its checksum, so the refusal can have no other reason.
    CHexTempFile bad(WithBadChecksum(HexRecordLine(0, 0, std::string(16, '\x42'))) + "\n");
    const std::string fifo = MakeFifo();
    ASSERT_FALSE(fifo.empty());
    std::vector<std::string> args{"--json"};
    // The temporary paths are known only once the test runs, so the parameters carry placeholders
    // that are swapped here. Every other argument goes through unchanged.
    for (const std::string& arg : GetParam().args)
        args.push_back(arg == "HEX" ? good.Path() : arg == "BAD" ? bad.Path() : arg == "FIFO" ? fifo : arg);

    // The run is bounded to 20 seconds because opening a FIFO without a writer, or reading
    // /dev/zero to its end, would otherwise never return.
    const ProcessOutcome run = RunToExit(With({TOVIK_FLASH_PATH}, args), 20000);
    // Removed before the checks, so that an ASSERT that leaves the test early does not leave the
    // FIFO behind.
    std::remove(fifo.c_str());

    EXPECT_EQ(run.status, GetParam().exit) << run.out << run.err;
    const std::vector<JsonObject> results = Results(run.out);
    ASSERT_EQ(results.size(), 1u) << run.out;
    EXPECT_EQ(results[0].at("exit").number, GetParam().exit);
    // Presence is asserted first, so that a missing message fails with the whole output shown and
    // is not looked up on the next line.
    ASSERT_EQ(results[0].count("message"), 1u) << run.out;
    EXPECT_TRUE(Contains(results[0].at("message").text, GetParam().says)) << results[0].at("message").text;
}

// The UDP cases name a link but need no answer from it: their status of 2 shows that the input was
// refused first, as a silent board would give 1. Status 3 is for a link or device that cannot be
// had.
INSTANTIATE_TEST_SUITE_P(
    Exits, FlashEarlyExitTest,
    ::testing::Values(
        EarlyExitCase{"UsageError", {"--bogus", "version"}, 2, "--bogus"},
        EarlyExitCase{"RefusedFile", {"--udp", "127.0.0.1:9", "flash", "BAD"}, 2, "bad record checksum"},
        EarlyExitCase{
            "MissingFile", {"--udp", "127.0.0.1:9", "flash", "/nonexistent/fw.hex"}, 2, "No such file"},
        EarlyExitCase{
            "FileIsAFifo", {"--udp", "127.0.0.1:9", "flash", "FIFO"}, 2, "not a regular file (a FIFO)"},
        EarlyExitCase{"DevZeroAsFile",
                      {"--udp", "127.0.0.1:9", "flash", "/dev/zero"},
                      2,
                      "not a regular file (a character device)"},
        EarlyExitCase{"InfoOfAFifo", {"info", "FIFO"}, 2, "not a regular file (a FIFO)"},
        EarlyExitCase{"RecordFileInAMissingFolder",
                      {"--udp", "127.0.0.1:9", "--record", "/nonexistent/record.jsonl", "flash", "HEX"},
                      2,
                      "cannot use the record file"},
        // No such device is attached to a test machine.
        EarlyExitCase{"UsbAllWithNoDevice",
                      {"--usb", "0x4d8:0xf7a8", "--usb-all", "flash", "HEX"},
                      3,
                      "device is present"},
        EarlyExitCase{
            "LinkNotOpened", {"--serial", "/nonexistent/ttyTOVIK", "version"}, 3, "does not exist"}),
    CaseName);

// A small file system of the test's own (tmpfs), unmounted when the object goes.
class CSmallFileSystem
{
public:
    // A failure does not throw; it leaves Mounted() false and the reason in Error(), so that the
    // caller can skip the test. Both failing paths copy the errno text at once, before another
    // call can change it.
    explicit CSmallFileSystem(const char* size)
    {
        m_dir = MakeTempPath("record-tmpfs");
        if (::mkdir(m_dir.c_str(), 0700) != 0)
        {
            m_error = std::strerror(errno);
            return;
        }
        const std::string options = std::string("size=") + size;
        if (::mount("tovik-test", m_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            m_mounted = true;
        else
            m_error = std::strerror(errno);
    }
    // The order matters: a directory cannot be removed while something is mounted on it.
    // MNT_DETACH takes the mount out of the tree even when a file on it is still open. After a
    // failed mount only the folder is left to remove.
    ~CSmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_dir.c_str(), MNT_DETACH);
        ::rmdir(m_dir.c_str());
    }
    // A copy would unmount and remove the same folder a second time, while the other object was
    // still using it.
    CSmallFileSystem(const CSmallFileSystem&) = delete;
    CSmallFileSystem& operator=(const CSmallFileSystem&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Error() const { return m_error; }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
    std::string m_error;
    bool m_mounted = false;
};

// Fills the file system at `path` with zeros until it takes no more; false when nothing went in.
bool FillUp(const std::string& path)
{
    // The file stays in place after the function returns, and with it the space it takes; the
    // caller makes room again by deleting it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::vector<char> block(4096, 0);
    size_t total = 0;
    // Writing goes on until write returns 0 or an error, which on a full disk is ENOSPC. A last
    // block that fits only in part is counted with the bytes that went in.
    for (ssize_t n = 0; (n = ::write(fd, block.data(), block.size())) > 0;)
        total += static_cast<size_t>(n);
    ::close(fd);
    return total > 0;
}

// The test has two halves on one small disk: first both boards' records fail for lack of room,
// then, with the filler gone, a single run adds its line. The earlier record must come through
// both unchanged.
TEST(FlashRecordFullDisk, TheFileStaysValidJsonLinesAndTheRunFails)
{
    CSmallFileSystem disk("64k");
    // Mounting takes a privilege that many test machines do not give, so its lack skips the test
    // and does not fail it.
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.Error()
                     << "); the test needs root or CAP_SYS_ADMIN";
    // An earlier record that leaves less room in its page than a line takes, then a full disk.
    const std::string record = disk.Path("flashed.jsonl");
    // The text is 25 characters before the filling, 4096 - 100 - 30 = 3966 of filling and 3 after
    // it, 3994 in all. In a page of 4096 bytes that leaves 102, so a longer line could be written
    // in part before the disk refuses the rest, which is the case to provoke.
    const std::string earlier = R"({"type":"record","note":")" + std::string(4096 - 100 - 30, 'x') + "\"}\n";
    // The stream is a temporary, so it is flushed and closed at the end of this statement. That
    // has to happen before the filler takes the remaining room.
    std::ofstream(record, std::ios::binary) << earlier;
    ASSERT_TRUE(FillUp(disk.Path("filler")));
    CSimProcess first;
    CSimProcess second;
    // Port 0 lets the system choose a free port, so the two simulators cannot collide; UdpPort()
    // tells which one each was given.
    ASSERT_TRUE(first.Start({"--udp", "127.0.0.1:0", "--quiet"}));
    ASSERT_TRUE(second.Start({"--udp", "127.0.0.1:0", "--quiet"}));
    CHexTempFile hex(FileAtTheBase());
    // The list alternates option and address, so boards[1] is the first simulator's address, which
    // the second half uses alone.
    const std::vector<std::string> boards{"--udp", "127.0.0.1:" + std::to_string(first.UdpPort()), "--udp",
                                          "127.0.0.1:" + std::to_string(second.UdpPort())};

    const ProcessOutcome full = RunFlash(With(boards, {"--json", "--record", record, "flash", hex.Path()}));

    // The boards answer normally, so it is the unwritten record that turns the run into a failure:
    // without its line, a flashed board would go missing from the file unnoticed.
    EXPECT_EQ(full.status, 1) << full.out << full.err;
    const std::vector<JsonObject> results = Results(full.out);
    ASSERT_EQ(results.size(), 2u) << full.out;
    for (const JsonObject& result : results)
    {
        EXPECT_EQ(result.at("status").text, "record-failed");
        EXPECT_TRUE(Contains(result.at("message").text, "cannot write the record file"))
            << result.at("message").text;
    }
    // Compared byte for byte: had the first 102 bytes of a new line stayed in the page, the file
    // would end in a broken line, and the next record would be joined to it.
    EXPECT_EQ(FileText(record), earlier) << "no part of a line stays";

    // With room again, the next board's line follows the earlier one, whole.
    std::remove(disk.Path("filler").c_str());
    const ProcessOutcome roomy =
        RunFlash({"--udp", boards[1], "--json", "--record", record, "flash", hex.Path()});

    EXPECT_EQ(roomy.status, 0) << roomy.out << roomy.err;
    const std::vector<JsonObject> lines = ParseJsonLines(FileText(record));
    // Two lines, not four: the records that failed on the full disk are not made up for later, and
    // the new line stands on its own after the earlier one.
    ASSERT_EQ(lines.size(), 2u) << FileText(record);
    EXPECT_EQ(lines[1].at("outcome").text, "ok");
}
} // namespace
