// tovik-flash on many boards at once, waiting for a board, and in station mode, against
// simulated bootloaders on loopback and pseudo-terminals.
#include "harness/HexWriter.h"
#include "support/DeviceFlash.h"
#include "support/FlashCli.h"
#include "support/HexTempFile.h"
#include "support/JsonLines.h"
#include "support/PeerSocket.h"
#include "support/Refusal.h"

#include <gtest/gtest.h>

#include <fstream>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

// Runs the real tovik-flash as a child process against several simulated bootloaders, or a socket
// that stays silent, and judges it from outside: exit status, text or JSON output, the record file
// and the flash each simulator dumps. A simulator present from the start binds port 0 and its
// address is read back into the loader's arguments; a board that comes later gets a port picked in
// advance. Tests that act in mid-run start the loader in the background, poll its output or record
// with a bounded wait, and then send a signal or bring up a board. A simulator is stopped before
// its dump is read, because stopping is what writes it.
struct Board
{
    // This pointer and the destructor below leave a Board neither copyable nor movable, so a
    // vector of them has to be built at its final size; push_back or resize would not compile.
    std::unique_ptr<CSimProcess> sim = std::make_unique<CSimProcess>();
    std::string dump = MakeTempPath("boards-dump");
    ~Board() { std::remove(dump.c_str()); }
};

// Reads the file afresh at each call, so it can be polled while the loader is still adding
// records. ParseJsonLines notes a test failure for a line that is not one JSON object or has no
// "type".
std::vector<JsonObject> RecordLines(const std::string& path)
{
    return ParseJsonLines(FileText(path));
}

// A loopback UDP port nothing listens on right now.
uint16_t FreeUdpPort()
{
    // Binding to port 0 lets the kernel choose a free port, getsockname tells which one it chose,
    // and closing the socket gives the port up so that a simulator can bind it later.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Goes in as the size of the buffer and comes back as the length of the address written.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Waits (bounded) until `done` holds; false when it never did.
template <typename Done> bool Eventually(Done done, std::chrono::seconds limit = 60s)
{
    // The steady clock keeps the limit true even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        // The condition is tested before the deadline, so one that already holds succeeds whatever
        // the limit. The total wait can pass the limit by one sleep and one call of `done`.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string Loopback(uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// What the multi-board tests share: one 4096-byte sample firmware, the hex file made from it, and
// the path of the record that the loader is told to keep.
class FlashBoardsTest : public ::testing::Test
{
protected:
    // Members are built in the order they are declared, so m_firmware must stay above m_hex, which
    // is made from it.
    FlashBoardsTest() : m_firmware(MakeSampleFirmware(4096, 12)), m_hex(FirmwareHex(m_firmware)) {}
    ~FlashBoardsTest() override { std::remove(m_record.c_str()); }

    std::vector<uint8_t> m_firmware;
    CHexTempFile m_hex;
    std::string m_record = MakeTempPath("boards-record");
};

// Boards 0 to 7 are on UDP and 8 and 9 on pseudo-terminals. Board 2 is silent and board 5 loses
// traffic, so nine must pass and one must fail without holding the others back.
TEST_F(FlashBoardsTest, EightUdpAndTwoSerialBoardsAtOnce)
{
    std::vector<Board> boards(10);
    std::vector<std::string> args;
    for (size_t i = 0; i < boards.size(); ++i)
    {
        // The options common to all boards; those that choose the link go in front of them and
        // those that disturb it go behind.
        std::vector<std::string> sim{"--quiet", "--dump", boards[i].dump};
        if (i < 8)
            sim.insert(sim.begin(), {"--udp", "127.0.0.1:0"});
        else
            sim.insert(sim.begin(), "--pty");
        if (i == 2)
            sim.insert(sim.end(), {"--drop", "1"}); // silent
        // This board gets through by resending, and its record must still read "ok".
        if (i == 5)
            sim.insert(sim.end(), {"--drop", "0.3", "--seed", "5"});
        // The simulator has to be running before its port or terminal path can be asked for and
        // handed to the loader.
        ASSERT_TRUE(boards[i].sim->Start(sim));
        if (i < 8)
            args.insert(args.end(), {"--udp", "127.0.0.1:" + std::to_string(boards[i].sim->UdpPort())});
        else
            args.insert(args.end(), {"--serial", boards[i].sim->PtyPath()});
    }
    // Ten attempts carry the lossy board through; the silent one fails at its version.
    const ProcessOutcome run =
        RunFlash(With(args, {"--attempts", "10", "--record", m_record, "--json", "flash", m_hex.Path()}));

    // One failed board is enough for status 1, although the other nine passed.
    EXPECT_EQ(run.status, 1) << run.err;
    for (size_t i = 0; i < boards.size(); ++i)
    {
        SCOPED_TRACE("board " + std::to_string(i));
        boards[i].sim->Stop();
        if (i != 2)
        {
            // Compared inside EXPECT_TRUE, because EXPECT_EQ would print the contents of both
            // images on a mismatch.
            EXPECT_TRUE(ReadWholeFile(boards[i].dump) == FlashHolding(m_firmware));
        }
    }
    const std::vector<JsonObject> records = RecordLines(m_record);
    // The failed board has a record as well, hence ten and not nine.
    ASSERT_EQ(records.size(), 10u) << FileText(m_record);
    // A UDP board is named in the record by its address and port, which is how the silent one is
    // picked out.
    const std::string silent = "127.0.0.1:" + std::to_string(boards[2].sim->UdpPort());
    for (const JsonObject& record : records)
    {
        const bool isSilent = record.at("board").text == silent;
        EXPECT_EQ(record.at("outcome").text, isSilent ? "no-answer" : "ok") << record.at("board").text;
        EXPECT_EQ(record.at("verified").boolean, !isSilent);
        // A board that failed before its verify has no such key at all, so its absence is counted;
        // at() would throw.
        if (isSilent)
            EXPECT_EQ(record.count("verify_length"), 0u);
        else
            EXPECT_EQ(record.at("verify_length").number, VerifyLength(m_firmware.size()));
        // A SHA-256 is 32 bytes, so 64 hex digits, and it is expected for the failed board too.
        EXPECT_EQ(record.at("sha256").text.size(), 64u);
    }
    // Every event names its board; one result per board and one summary.
    size_t results = 0;
    size_t summaries = 0;
    for (const JsonObject& object : ParseJsonLines(run.out))
    {
        const std::string& type = object.at("type").text;
        if (type == "summary")
        {
            ++summaries;
            EXPECT_EQ(object.at("passed").number, 9);
            EXPECT_EQ(object.at("failed").number, 1);
            // The summary speaks for the whole run and is exempt from the board check below.
            continue;
        }
        EXPECT_TRUE(object.count("board")) << type;
        // The comparison adds 1 for a result line and 0 for any other.
        results += type == "result";
    }
    EXPECT_EQ(results, 10u);
    EXPECT_EQ(summaries, 1u);
}

// Two boards run at once and their lines may mix, so whole prefixed lines are searched for and no
// order between the boards is assumed.
TEST_F(FlashBoardsTest, TextLinesNameTheirBoardAndASummaryEndsTheRun)
{
    Board first;
    Board second;
    ASSERT_TRUE(first.sim->Start({"--udp", "127.0.0.1:0", "--quiet"}));
    ASSERT_TRUE(second.sim->Start({"--udp", "127.0.0.1:0", "--quiet"}));
    const std::string a = "127.0.0.1:" + std::to_string(first.sim->UdpPort());
    const std::string b = "127.0.0.1:" + std::to_string(second.sim->UdpPort());

    const ProcessOutcome run = RunFlash({"--udp", a, "--udp", b, "flash", m_hex.Path()});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "[" + a + "] Flash Erased\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "[" + b + "] Verification successfull\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Summary:")) << run.out;
    EXPECT_TRUE(Contains(run.out, "2 passed, 0 failed")) << run.out;
}

TEST_F(FlashBoardsTest, InterruptEndsEveryBoard)
{
    std::vector<Board> boards(3);
    std::vector<std::string> argv{TOVIK_FLASH_PATH};
    for (Board& board : boards)
    {
        // Slow answers keep every board busy when the signal comes.
        ASSERT_TRUE(board.sim->Start({"--udp", "127.0.0.1:0", "--quiet", "--delay-ms", "50"}));
        argv.insert(argv.end(), {"--udp", "127.0.0.1:" + std::to_string(board.sim->UdpPort())});
    }
    const std::string out = MakeTempPath("boards-out");
    argv.insert(argv.end(), {"flash", m_hex.Path()});
    CChildProcess flash;
    ASSERT_TRUE(flash.Start(argv, out));
    // Erasing done means that at least one board is in the middle of its work, so the signal does
    // not arrive before the run has begun.
    ASSERT_TRUE(Eventually([&] { return Contains(FileText(out), "Flash Erased"); }));

    flash.Signal(SIGINT);

    // 130 is the shell's customary 128 plus 2, the number of SIGINT.
    EXPECT_EQ(flash.Wait(kRunLimitMs), 130) << FileText(out);
    std::remove(out.c_str());
}

TEST_F(FlashBoardsTest, WaitsForABoardThatAppearsLater)
{
    // The loader must be told the address before the board exists, so the port is chosen here and
    // the simulator is started on it afterwards.
    const uint16_t port = FreeUdpPort();
    Board board;
    const std::string out = MakeTempPath("boards-out");
    CChildProcess flash;
    ASSERT_TRUE(flash.Start({TOVIK_FLASH_PATH, "--udp", "127.0.0.1:" + std::to_string(port), "--wait", "60",
                             "flash", m_hex.Path()},
                            out));
    ASSERT_TRUE(Eventually([&] { return Contains(FileText(out), "waiting for UDP 127.0.0.1:"); }));
    {
        // The board comes only once the loader has asked for it and heard nothing.
        CPeerSocket silent("127.0.0.1", port);
        // This socket stands on the board's port until the block ends; it has to be gone before
        // the simulator below binds the same port.
        ASSERT_TRUE(silent.Bound());
        // Receive gives back nothing when no datagram came, so this polls until the loader's first
        // request arrives.
        ASSERT_TRUE(Eventually([&] { return !silent.Receive().empty(); }));
    }

    ASSERT_TRUE(
        board.sim->Start({"--udp", "127.0.0.1:" + std::to_string(port), "--quiet", "--dump", board.dump}));

    EXPECT_EQ(flash.Wait(kRunLimitMs), 0) << FileText(out);
    board.sim->Stop();
    EXPECT_TRUE(ReadWholeFile(board.dump) == FlashHolding(m_firmware));
    std::remove(out.c_str());
}

TEST_F(FlashBoardsTest, StationFlashesEachBoardThatComesUntilItsCount)
{
    const uint16_t port = FreeUdpPort();
    const std::string out = MakeTempPath("boards-out");
    CChildProcess flash;
    ASSERT_TRUE(flash.Start({TOVIK_FLASH_PATH, "--udp", "127.0.0.1:" + std::to_string(port), "--station",
                             "--count", "3", "--record", m_record, "flash", m_hex.Path()},
                            out));
    for (size_t board = 1; board <= 3; ++board)
    {
        SCOPED_TRACE("board " + std::to_string(board));
        CSimProcess sim;
        ASSERT_TRUE(sim.Start({"--udp", "127.0.0.1:" + std::to_string(port), "--quiet"}));
        ASSERT_TRUE(Eventually([&] { return RecordLines(m_record).size() == board; })) << FileText(out);
        sim.Stop(); // the board leaves; the next comes once the station has seen it go
        if (board < 3)
        {
            ASSERT_TRUE(
                Eventually([&] { return Occurrences(FileText(out), "] waiting for UDP") == board + 1; }))
                << FileText(out);
        }
    }

    EXPECT_EQ(flash.Wait(kRunLimitMs), 0) << FileText(out);
    const std::vector<JsonObject> records = RecordLines(m_record);
    ASSERT_EQ(records.size(), 3u);
    for (const JsonObject& record : records)
        EXPECT_EQ(record.at("outcome").text, "ok");
    EXPECT_TRUE(Contains(FileText(out), "Station: 3 passed, 0 failed")) << FileText(out);
    std::remove(out.c_str());
}
// Station mode: boards under way always finish, and a board is counted once however its link
// loses answers.
class StationTest : public FlashBoardsTest
{
protected:
    ~StationTest() override
    {
        std::remove(m_out.c_str());
        std::remove(m_err.c_str());
    }

    // tovik-flash --station on the links given, with the record kept.
    void StartStation(const std::vector<std::string>& args, const std::string& hexPath)
    {
        std::vector<std::string> argv{TOVIK_FLASH_PATH, "--station", "--record", m_record};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"flash", hexPath});
        ASSERT_TRUE(m_flash.Start(argv, m_out, m_err));
    }
    std::string Out() const { return FileText(m_out); }
    std::string Err() const { return FileText(m_err); }

    std::string m_out = MakeTempPath("station-out");
    std::string m_err = MakeTempPath("station-err");
    CChildProcess m_flash;
};

TEST_F(StationTest, ABoardUnderWayFinishesAfterTheCountIsReached)
{
    // The slow board is under way when the fast one comes, passes and reaches the count.
    Board slow;
    Board fast;
    ASSERT_TRUE(
        slow.sim->Start({"--udp", "127.0.0.1:0", "--quiet", "--delay-ms", "100", "--dump", slow.dump}));
    const uint16_t fastPort = FreeUdpPort();
    const std::string fastLink = Loopback(fastPort);
    StartStation({"--udp", Loopback(slow.sim->UdpPort()), "--udp", fastLink, "--count", "1", "--json"},
                 m_hex.Path());
    // The fast board is not running yet, so this line can come from the slow one alone.
    ASSERT_TRUE(Eventually([&] { return Contains(Out(), "Flash Erased"); })) << Out();
    ASSERT_TRUE(fast.sim->Start({"--udp", fastLink, "--quiet", "--dump", fast.dump}));

    EXPECT_EQ(m_flash.Wait(kRunLimitMs), 0) << Out();
    for (Board* board : {&slow, &fast})
    {
        board->sim->Stop();
        EXPECT_TRUE(ReadWholeFile(board->dump) == FlashHolding(m_firmware));
    }
    const std::vector<JsonObject> records = RecordLines(m_record);
    ASSERT_EQ(records.size(), 2u) << FileText(m_record);
    for (const JsonObject& record : records)
        EXPECT_EQ(record.at("outcome").text, "ok") << record.at("board").text;
    size_t results = 0;
    size_t summaries = 0;
    // The fast board finishes first and makes the total 1, then the slow one makes it 2, past the
    // count of 1 that was asked for.
    std::vector<double> stationPassed; // the running totals, one line a board
    for (const JsonObject& line : ParseJsonLines(Out()))
    {
        const std::string& type = line.at("type").text;
        if (type == "result")
        {
            ++results;
            EXPECT_EQ(line.at("status").text, "ok") << line.at("board").text;
        }
        if (type == "station")
        {
            stationPassed.push_back(line.at("passed").number);
            EXPECT_EQ(line.at("failed").number, 0);
        }
        if (type == "summary")
        {
            ++summaries;
            // Both boards are in the summary, and going over the count still gives exit 0.
            EXPECT_EQ(line.at("boards").number, 2);
            EXPECT_EQ(line.at("passed").number, 2);
            EXPECT_EQ(line.at("exit").number, 0);
        }
    }
    EXPECT_EQ(results, 2u);
    EXPECT_EQ(summaries, 1u) << Out();
    EXPECT_EQ(stationPassed, (std::vector<double>{1, 2})) << Out();
}

// A new build lands while the station runs, and the record file is rotated away: every board
// gets what was read at the start, every record names it, and no record line is lost.
TEST_F(StationTest, WhatWasReadIsFlashedAndRecordedWhateverBecomesOfTheFiles)
{
    const uint16_t port = FreeUdpPort();
    StartStation({"--udp", Loopback(port), "--count", "2"}, m_hex.Path());
    std::string sha256;
    for (size_t board = 1; board <= 2; ++board)
    {
        SCOPED_TRACE("board " + std::to_string(board));
        Board sim;
        ASSERT_TRUE(sim.sim->Start({"--udp", Loopback(port), "--quiet", "--dump", sim.dump}));
        ASSERT_TRUE(Eventually([&] { return RecordLines(m_record).size() == 1; })) << Out();
        const JsonObject record = RecordLines(m_record).front();
        sim.sim->Stop();
        EXPECT_TRUE(ReadWholeFile(sim.dump) == FlashHolding(m_firmware));
        if (board == 1)
        {
            sha256 = record.at("sha256").text;
            std::ofstream(m_hex.Path(), std::ios::binary | std::ios::trunc)
                << FirmwareHex(MakeSampleFirmware(8192, 99));
            std::remove(m_record.c_str());
            ASSERT_TRUE(Eventually([&] { return Occurrences(Out(), "] waiting for UDP") == 2; })) << Out();
            continue;
        }
        EXPECT_EQ(record.at("sha256").text, sha256);
        EXPECT_TRUE(record.at("file_on_disk_differs").boolean);
        EXPECT_EQ(record.at("verify_length").number, m_firmware.size());
    }
    EXPECT_EQ(m_flash.Wait(kRunLimitMs), 0) << Out();
    EXPECT_EQ(Occurrences(Err(), "on disk differs from what was read"), 1u) << Err();
    EXPECT_EQ(Occurrences(Err(), "was removed or replaced"), 1u) << Err();
}

// A board that leaves mid-flash fails unanswered; the silence of its attempts already counts
// toward --gone-after, so the next board, on the same port two seconds later, is a new board.
TEST_F(StationTest, TheNextBoardSoonAfterAnUnansweredOneIsFlashed)
{
    const uint16_t port = FreeUdpPort();
    StartStation({"--udp", Loopback(port), "--count", "2"}, m_hex.Path());
    {
        Board leaving;
        ASSERT_TRUE(leaving.sim->Start({"--udp", Loopback(port), "--quiet", "--delay-ms", "50"}));
        ASSERT_TRUE(Eventually([&] { return Contains(Out(), "Flash Erased"); })) << Out();
    } // gone while it is being programmed
    ASSERT_TRUE(Eventually([&] { return RecordLines(m_record).size() == 1; })) << Out();
    std::this_thread::sleep_for(2s);
    Board next;
    ASSERT_TRUE(next.sim->Start({"--udp", Loopback(port), "--quiet", "--dump", next.dump}));

    EXPECT_EQ(m_flash.Wait(kRunLimitMs), 1) << Out();
    const std::vector<JsonObject> records = RecordLines(m_record);
    ASSERT_EQ(records.size(), 2u) << FileText(m_record);
    EXPECT_EQ(records[0].at("outcome").text, "no-answer");
    EXPECT_EQ(records[1].at("outcome").text, "ok");
    next.sim->Stop();
    EXPECT_TRUE(ReadWholeFile(next.dump) == FlashHolding(m_firmware));
}

TEST_F(StationTest, AnInterruptedBoardIsRecordedAndTheStationExits130)
{
    Board board;
    ASSERT_TRUE(board.sim->Start({"--udp", "127.0.0.1:0", "--quiet", "--delay-ms", "50"}));
    StartStation({"--udp", Loopback(board.sim->UdpPort())}, m_hex.Path());
    ASSERT_TRUE(Eventually([&] { return Contains(Out(), "Flash Erased"); })) << Out();

    m_flash.Signal(SIGINT);

    EXPECT_EQ(m_flash.Wait(kRunLimitMs), 130) << Out();
    const std::vector<JsonObject> records = RecordLines(m_record);
    // The board cut off in mid-run is not dropped: it leaves one record with an outcome of its
    // own.
    ASSERT_EQ(records.size(), 1u) << FileText(m_record);
    EXPECT_EQ(records[0].at("outcome").text, "interrupted");
    EXPECT_TRUE(Contains(Out(), " interrupted ")) << "its summary row: " << Out();
}

// Losing three answers in a row has a chance of 0.4 x 0.4 x 0.4, about 6 %. Silence for 3 s at one
// request each 200 ms takes fifteen losses in a row, about one in a million.
TEST_F(StationTest, ABoardThatStaysOnALossyLinkIsFlashedOnce)
{
    // 40 % of the answers lost: three lost requests in a row come often, silence for the
    // whole gone-after time while asked every 200 ms next to never.
    const std::vector<uint8_t> firmware = MakeSampleFirmware(256, 31);
    CHexTempFile hex(FirmwareHex(firmware));
    Board board;
    ASSERT_TRUE(board.sim->Start(
        {"--udp", "127.0.0.1:0", "--quiet", "--drop-answers", "0.4", "--seed", "11", "--dump", board.dump}));
    // A count of 3 keeps the station running after its single board has passed, so a second
    // flashing of that board would have time to show up as a second record.
    StartStation({"--udp", Loopback(board.sim->UdpPort()), "--count", "3", "--attempts", "10"}, hex.Path());
    ASSERT_TRUE(Eventually([&] { return RecordLines(m_record).size() == 1; })) << Out();

    // Twice the gone-after time with the board staying, then the operator ends the station.
    std::this_thread::sleep_for(6s);
    m_flash.Signal(SIGINT);

    EXPECT_EQ(m_flash.Wait(kRunLimitMs), 130) << Out();
    const std::vector<JsonObject> records = RecordLines(m_record);
    ASSERT_EQ(records.size(), 1u) << FileText(m_record);
    EXPECT_EQ(records[0].at("outcome").text, "ok");
    // Had the station taken the lost answers for a departure, it would have announced a second
    // wait.
    EXPECT_EQ(Occurrences(Out(), "] waiting for UDP"), 1u) << "the board came only once: " << Out();
    board.sim->Stop();
    EXPECT_TRUE(ReadWholeFile(board.dump) == FlashHolding(firmware));
}

TEST(FlashBoardsWait, AWaitOnASilentUdpLinkAsksOnlyWithinItsTime)
{
    // The peer never answers: each request the loader sends arrives here.
    CPeerSocket peer;
    ASSERT_TRUE(peer.Bound());

    const ProcessOutcome run = RunFlash({"--udp", Loopback(peer.Port()), "--wait", "0.5", "version"});

    // A wait that runs out gives status 3, that of a link that does not open, not the 1 of a
    // failed step.
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_TRUE(Contains(run.err, "gave up waiting")) << run.err;
    size_t requests = 0;
    // The requests queued in the socket during the run; the first empty Receive means that all
    // have been counted.
    while (!peer.Receive().empty())
        ++requests;
    // Resent every 200 ms, a half-second wait has room for three; a probe that kept the
    // version step's own 30 attempts would have sent them all.
    EXPECT_GE(requests, 1u);
    // Requests at 0, 200 and 400 ms make three; the bound of five leaves room for timing.
    EXPECT_LE(requests, 5u);
}

class FlashCliSameLinkTest : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(FlashCliSameLinkTest, IsRefusedBeforeAnyLinkOpens)
{
    // Nothing on standard output: no link opened, no step began.
    ExpectRefusal(RunFlash(GetParam().args), 2, GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashCliSameLinkTest,
    ::testing::Values(RefusalCase{"UdpTwice",
                                  {"--udp", "127.0.0.1:6001", "--udp", "127.0.0.1:6001", "version"},
                                  "given twice"},
                      RefusalCase{"UdpWithTheDefaultPort",
                                  {"--udp", "127.0.0.1:6234", "--udp", "127.0.0.1", "version"},
                                  "given twice"},
                      RefusalCase{"UdpByNameAndAddress",
                                  {"--udp", "localhost:6001", "--udp", "127.0.0.1:6001", "version"},
                                  "are the same link"},
                      RefusalCase{"SerialTwice",
                                  {"--serial", "/dev/null", "--serial", "/dev/../dev/null", "version"},
                                  "are the same link"},
                      RefusalCase{"UsbPathTwice",
                                  {"--usb-path", "/dev/hidraw7", "--usb-path", "/dev/hidraw7", "version"},
                                  "given twice"},
                      RefusalCase{"CountZero",
                                  {"--udp", "127.0.0.1", "--station", "--count", "0", "flash", "x.hex"},
                                  "--count 0"},
                      RefusalCase{"GoneAfterWithoutStation",
                                  {"--udp", "127.0.0.1", "--gone-after", "5", "version"},
                                  "--gone-after applies"},
                      RefusalCase{"GoneAfterTooShort",
                                  {"--udp", "127.0.0.1", "--station", "--gone-after", "0", "flash", "x.hex"},
                                  "--gone-after takes"}),
    CaseName);
} // namespace
