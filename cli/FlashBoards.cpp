#include "cli/FlashBoards.h"

#include "cli/BoardRecord.h"
#include "cli/FlashFile.h"
#include "cli/FlashRunner.h"
#include "cli/StopSignal.h"
#include "links/DeviceWatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

namespace
{
int FinishEarly(const FlashOptions& options, CFlashOutput& output, int exitCode, const char* status)
{
    CJsonLine result("result");
    result.Text("command", options.commandName).Text("status", status).Number("exit", exitCode);
    output.Result(result);
    return exitCode;
}

// Every present device with the ids of --usb, each a board by its path.
std::vector<BoardLink> PresentUsbBoards(const FlashOptions& options, IHidBackend& backend)
{
    std::vector<BoardLink> boards;
    for (const HidDeviceInfo& device : backend.Enumerate())
    {
        if (device.vendorId != options.vendorId || device.productId != options.productId)
            continue;
        BoardLink board;
        board.vendorId = options.vendorId;
        board.productId = options.productId;
        board.usbPath = device.path;
        boards.push_back(board);
    }
    return boards;
}

// --usb-all --wait: until at least one device with the ids is there, woken by udev's events.
std::vector<BoardLink> WaitForUsbBoards(const FlashOptions& options, CFlashOutput& output,
                                        IHidBackend& backend)
{
    const auto deadline = WaitDeadline(options.waitSeconds);
    BoardLink wanted;
    wanted.vendorId = options.vendorId;
    wanted.productId = options.productId;
    output.Log("waiting for " + wanted.Description() + " \xE2\x80\xA6");
    CDeviceWatcher watcher;
    const bool watching = watcher.Start();
    std::vector<BoardLink> boards = PresentUsbBoards(options, backend);
    while (boards.empty() && !StopSignalled() && std::chrono::steady_clock::now() < deadline)
    {
        AwaitDeviceChange(watcher, watching);
        boards = PresentUsbBoards(options, backend);
    }
    return boards;
}

// One board's line of the summary.
struct BoardRow
{
    std::string label;
    BoardResult result;
};

// The exit status of a run over many boards: interrupted wins; then any board that failed
// after its link opened; boards that failed only at opening give 3.
int CombinedExit(const std::vector<BoardRow>& rows, bool interrupted)
{
    if (interrupted)
        return EXIT_INTERRUPTED;
    bool openingOnly = false;
    bool failedAfterOpening = false;
    for (const BoardRow& row : rows)
    {
        if (row.result.exitCode == EXIT_OK)
            continue;
        if (row.result.exitCode == EXIT_INTERRUPTED)
            return EXIT_INTERRUPTED;
        if (row.result.exitCode == EXIT_LINK_FAILED && !row.result.linkOpened)
            openingOnly = true;
        else
            failedAfterOpening = true;
    }
    if (failedAfterOpening)
        return EXIT_FAILED;
    return openingOnly ? EXIT_LINK_FAILED : EXIT_OK;
}

void PrintSummary(const FlashOptions& options, CFlashOutput& output, const std::vector<BoardRow>& rows,
                  int exitCode)
{
    unsigned passed = 0;
    for (const BoardRow& row : rows)
        passed += row.result.exitCode == EXIT_OK ? 1 : 0;
    const auto failed = static_cast<unsigned>(rows.size()) - passed;
    if (output.Quiet() && !output.Json())
        return;
    if (!output.Json())
    {
        char line[160];
        output.Report("Summary:", CJsonLine("summary"));
        std::snprintf(line, sizeof line, "  %-24s %-9s %-14s %s", "BOARD", "VERSION", "RESULT", "ELAPSED");
        output.Report(line, CJsonLine("summary"));
        for (const BoardRow& row : rows)
        {
            std::snprintf(line, sizeof line, "  %-24s %-9s %-14s %.1f s", row.label.c_str(),
                          row.result.version.empty() ? "-" : row.result.version.c_str(),
                          RecordOutcome(row.result.status), row.result.elapsedSeconds);
            output.Report(line, CJsonLine("summary"));
        }
    }
    CJsonLine summary("summary");
    summary.Text("command", options.commandName)
        .Number("boards", static_cast<long long>(rows.size()))
        .Number("passed", passed)
        .Number("failed", failed)
        .Number("exit", exitCode);
    if (output.Json())
        output.Report("", summary);
    else
        output.Report("  " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed",
                      summary);
}

using KeepRecord = std::function<void(const BoardLink&, const BoardResult&, CFlashOutput&)>;

// Station mode: each board that comes on each link is flashed, one after another per link,
// until a stop or the count. The count is of boards that finished: once it is reached no
// board starts, and the boards under way finish, each with its record and summary row. So a
// station with N links may flash up to count + N - 1 boards.
class CStation
{
public:
    CStation(const FlashOptions& options, CFlashOutput& output, const FlashFile* firmware, IHidBackend* hid,
             KeepRecord keep)
        : m_options(options), m_output(output), m_firmware(firmware), m_hid(hid), m_keep(std::move(keep))
    {
    }

    // Serves every link of `links` in a thread of its own and, with --usb-all, each device with
    // the ids as it comes; returns when all have ended.
    void Run(const std::vector<BoardLink>& links)
    {
        std::vector<std::thread> threads;
        for (const BoardLink& link : links)
            threads.emplace_back([this, &link] { ServeLink(link); });
        if (m_options.usbAll)
            ServeUsbDevices();
        for (std::thread& thread : threads)
            thread.join();
    }

    std::vector<BoardRow> Rows()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_rows;
    }
    // A link of the station that could not be opened at all.
    bool LinkFailed() const { return m_linkFailed; }

private:
    bool CountReached() const { return m_options.count != 0 && m_finished.load() >= m_options.count; }

    // The board that came on `runner`'s link, unless the count was reached before it came.
    // True when the station may go on with the link.
    bool FlashBoard(CFlashRunner& runner, const BoardLink& board, CFlashOutput& output)
    {
        if (CountReached())
            return false;
        runner.Run(false);
        const BoardResult& result = runner.Result();
        m_keep(board, result, output);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_rows.push_back({board.Label(), result});
            unsigned passed = 0;
            for (const BoardRow& row : m_rows)
                passed += row.result.exitCode == EXIT_OK ? 1 : 0;
            const auto failed = static_cast<unsigned>(m_rows.size()) - passed;
            CJsonLine total("station");
            total.Number("passed", passed).Number("failed", failed);
            if (!m_options.quiet || m_options.json)
                m_output.Report("Station: " + std::to_string(passed) + " passed, " + std::to_string(failed) +
                                    " failed",
                                total);
        }
        // Counted once its record is kept: only then may the station end.
        ++m_finished;
        return result.exitCode != EXIT_INTERRUPTED && !StopSignalled() && !CountReached();
    }

    void ServeLink(const BoardLink& board)
    {
        CFlashOutput output(m_output, board.Label());
        CFlashRunner runner(m_options, board, output, m_firmware, m_hid);
        runner.SetStopCheck([this] { return CountReached(); });
        for (;;)
        {
            const BoardWait came = runner.WaitForBoard(m_options.waitSeconds);
            if (came == BoardWait::LinkFailed)
                m_linkFailed = true;
            if (came == BoardWait::TimedOut)
                output.Log("no board came within the wait: the station ends on " + board.Description());
            if (came != BoardWait::Done || !FlashBoard(runner, board, output))
                return;
            const BoardWait left = runner.WaitForBoardToLeave(m_options.waitSeconds);
            if (left == BoardWait::TimedOut)
                output.Log("the board stayed on beyond the wait: the station ends on " + board.Description());
            if (left != BoardWait::Done)
                return;
        }
    }

    // One device with the ids at its path; it stays a board of the station until it is no
    // longer present.
    struct UsbDevice
    {
        BoardLink board;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    // --usb-all: every device with the ids that is present or comes later is a board, flashed
    // in a thread of its own; a path flashed once is flashed again only after it went away.
    // With --wait SECONDS the station ends once no board was under way that long.
    void ServeUsbDevices()
    {
        IHidBackend& backend = m_hid != nullptr ? *m_hid : HidapiBackend();
        BoardLink wanted;
        wanted.vendorId = m_options.vendorId;
        wanted.productId = m_options.productId;
        m_output.Log("waiting for " + wanted.Description() + " \xE2\x80\xA6");
        CDeviceWatcher watcher;
        const bool watching = m_hid == nullptr && watcher.Start();
        std::map<std::string, std::unique_ptr<UsbDevice>> devices;
        auto idleSince = std::chrono::steady_clock::now();
        while (!StopSignalled() && !CountReached())
        {
            const std::vector<BoardLink> present = PresentUsbBoards(m_options, backend);
            const auto isPresent = [&](const std::string& path)
            {
                return std::any_of(present.begin(), present.end(),
                                   [&](const BoardLink& board) { return board.usbPath == path; });
            };
            for (auto it = devices.begin(); it != devices.end();)
            {
                if (it->second->done && !isPresent(it->first))
                {
                    it->second->thread.join();
                    it = devices.erase(it);
                }
                else
                    ++it;
            }
            for (const BoardLink& board : present)
            {
                if (devices.count(board.usbPath) != 0)
                    continue;
                auto device = std::make_unique<UsbDevice>();
                device->board = board;
                UsbDevice& slot = *device;
                slot.thread = std::thread([this, &slot] { ServeUsbDevice(slot); });
                devices.emplace(board.usbPath, std::move(device));
            }
            const bool busy = std::any_of(devices.begin(), devices.end(),
                                          [](const auto& device) { return !device.second->done; });
            if (busy)
                idleSince = std::chrono::steady_clock::now();
            else if (m_options.waitSeconds >= 0 && std::chrono::steady_clock::now() - idleSince >=
                                                       std::chrono::duration<double>(m_options.waitSeconds))
            {
                m_output.Log("no board came within the wait: the station ends on " + wanted.Description());
                break;
            }
            AwaitDeviceChange(watcher, watching);
        }
        for (auto& [path, device] : devices)
            device->thread.join();
    }

    void ServeUsbDevice(UsbDevice& device)
    {
        CFlashOutput output(m_output, device.board.Label());
        CFlashRunner runner(m_options, device.board, output, m_firmware, m_hid);
        runner.SetStopCheck([this] { return CountReached(); });
        // A device just plugged in may take a moment to be opened (udev sets its access).
        if (runner.WaitForBoard(kUsbSettleSeconds) != BoardWait::Stopped)
            FlashBoard(runner, device.board, output);
        device.done = true;
    }

    static constexpr double kUsbSettleSeconds = 1;

    const FlashOptions& m_options;
    CFlashOutput& m_output;
    const FlashFile* m_firmware;
    IHidBackend* m_hid;
    KeepRecord m_keep;
    std::atomic<unsigned> m_finished{0};
    std::atomic<bool> m_linkFailed{false};
    std::mutex m_mutex;
    std::vector<BoardRow> m_rows; // in the order the boards finished
};
} // namespace

int RunBoards(const FlashOptions& options, CFlashOutput& output, IHidBackend* hid)
{
    IHidBackend& backend = hid != nullptr ? *hid : HidapiBackend();

    FlashFile file;
    const FlashFile* firmware = nullptr;
    if (CommandNeedsFile(options.command))
    {
        int exitCode = EXIT_OK;
        if (!LoadFlashFile(options, output, file, exitCode))
            return FinishEarly(options, output, exitCode, "bad-input");
        firmware = &file;
    }

    CRecordFile record;
    std::string error;
    if (!options.recordPath.empty() && !record.Open(options.recordPath, error))
    {
        output.Problem("cannot open the record file '" + options.recordPath + "': " + error);
        return FinishEarly(options, output, EXIT_BAD_INPUT, "bad-input");
    }
    std::mutex recordProblem;
    bool recordFailed = false;
    const auto keepRecord = [&](const BoardLink& board, const BoardResult& result, CFlashOutput& out)
    {
        std::string why;
        if (record.IsOpen() && firmware != nullptr && !record.Append(board, *firmware, result, why))
        {
            out.Problem("cannot write the record file '" + options.recordPath + "': " + why);
            std::lock_guard<std::mutex> guard(recordProblem);
            recordFailed = true;
        }
    };

    std::vector<BoardLink> boards = options.boards;
    if (options.station)
    {
        // The boards come and go: a station waits for them, --usb-all's as well.
        CStation station(options, output, firmware, hid, keepRecord);
        station.Run(boards);
        const std::vector<BoardRow> rows = station.Rows();
        const bool interrupted = StopSignalled();
        int exitCode = CombinedExit(rows, interrupted);
        if (exitCode == EXIT_OK && !interrupted && (rows.empty() || station.LinkFailed()))
        {
            if (!station.LinkFailed())
                output.Problem("no board was flashed: none came within the wait");
            exitCode = EXIT_LINK_FAILED;
        }
        if (recordFailed && exitCode == EXIT_OK)
            exitCode = EXIT_FAILED;
        PrintSummary(options, output, rows, exitCode);
        return exitCode;
    }
    if (options.usbAll)
    {
        std::vector<BoardLink> usb =
            options.wait ? WaitForUsbBoards(options, output, backend) : PresentUsbBoards(options, backend);
        if (usb.empty())
        {
            if (StopSignalled())
                return FinishEarly(options, output, EXIT_INTERRUPTED, "interrupted");
            BoardLink wanted;
            wanted.vendorId = options.vendorId;
            wanted.productId = options.productId;
            output.Problem("no " + wanted.Description() + " device is present");
            if (boards.empty())
                return FinishEarly(options, output, EXIT_LINK_FAILED, "link");
        }
        boards.insert(boards.begin(), usb.begin(), usb.end());
    }

    // One board, as always: no names in front of its lines.
    if (boards.size() == 1 && !options.usbAll)
    {
        CFlashRunner runner(options, boards[0], output, firmware, hid);
        const int exitCode = runner.Run(options.wait);
        keepRecord(boards[0], runner.Result(), output);
        return recordFailed && exitCode == EXIT_OK ? EXIT_FAILED : exitCode;
    }

    std::vector<BoardRow> rows(boards.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < boards.size(); ++i)
    {
        threads.emplace_back(
            [&, i]
            {
                CFlashOutput boardOutput(output, boards[i].Label());
                CFlashRunner runner(options, boards[i], boardOutput, firmware, hid);
                runner.Run(options.wait);
                rows[i] = {boards[i].Label(), runner.Result()};
                keepRecord(boards[i], runner.Result(), boardOutput);
            });
    }
    for (std::thread& thread : threads)
        thread.join();

    int exitCode = CombinedExit(rows, StopSignalled());
    if (recordFailed && exitCode == EXIT_OK)
        exitCode = EXIT_FAILED;
    PrintSummary(options, output, rows, exitCode);
    return exitCode;
}
