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
#include <thread>
#include <vector>

namespace
{
// The result of a run that ended before any board's: every failure says why.
int FinishEarly(const FlashOptions& options, CFlashOutput& output, FlashOutcome outcome,
                const std::string& message)
{
    const int exitCode = ExitStatusOf(outcome);
    CJsonLine result("result");
    result.Text("command", options.commandName).Text("status", OutcomeName(outcome)).Number("exit", exitCode);
    if (!message.empty())
        result.Text("message", message);
    output.Result(result);
    return exitCode;
}

// Every present device with the ids of --usb, each a board by its path.
std::vector<BoardLink> PresentUsbBoards(const FlashOptions& options, IHidBackend& backend)
{
    BoardLink wanted;
    wanted.vendorId = options.vendorId;
    wanted.productId = options.productId;
    std::vector<BoardLink> boards;
    for (const HidDeviceInfo& device : MatchingUsbDevices(wanted, backend))
    {
        BoardLink board = wanted;
        board.usbPath = device.path;
        boards.push_back(board);
    }
    return boards;
}

// A USB board named by its ids alone while several devices have them: flashing the first one
// found would flash a board nobody chose. Empty when every board names one device.
std::string AmbiguousUsbBoard(const std::vector<BoardLink>& boards, IHidBackend& backend)
{
    for (const BoardLink& board : boards)
    {
        if (board.kind != LINK_USB_HID || !board.usbPath.empty() || !board.usbSerial.empty())
            continue;
        const std::vector<HidDeviceInfo> devices = MatchingUsbDevices(board, backend);
        if (devices.size() < 2)
            continue;
        std::string text = std::to_string(devices.size()) + " devices with " + board.Description() +
                           " are present; name the one to use with --usb-path PATH or --usb-serial SERIAL "
                           "(or take every one with --usb-all):";
        for (const HidDeviceInfo& device : devices)
            text += "\n  " + device.path + "  serial " +
                    (device.serialNumber.empty() ? std::string("(none)") : device.serialNumber) +
                    (device.product.empty() ? "" : "  " + device.product);
        return text;
    }
    return {};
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
                          row.result.finished ? OutcomeName(row.result.outcome) : "-",
                          row.result.elapsedSeconds);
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

// Station mode: each board that comes on each link is flashed, one after another per link,
// until a stop or the count. The count is of boards that finished: once it is reached no
// board starts, and the boards under way finish, each with its record and summary row. So a
// station with N links may flash up to count + N - 1 boards.
class CStation
{
public:
    // Each board's run appends its record line to `records` (nullptr: none) when it ends.
    CStation(const FlashOptions& options, CFlashOutput& output, const FlashFile* firmware, IHidBackend* hid,
             CRecordFile* records)
        : m_options(options), m_output(output), m_firmware(firmware), m_hid(hid), m_records(records)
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
    bool FlashBoard(CFlashRunner& runner, const BoardLink& board)
    {
        if (CountReached())
            return false;
        runner.Run(false);
        const BoardResult& result = runner.Result();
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
        runner.SetRecordFile(m_records);
        for (;;)
        {
            const BoardWait came = runner.WaitForBoard(m_options.waitSeconds);
            if (came == BoardWait::LinkFailed)
                m_linkFailed = true;
            if (came == BoardWait::TimedOut)
                output.Log("no board came within the wait: the station ends on " + board.Description());
            if (came != BoardWait::Done || !FlashBoard(runner, board))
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
        runner.SetRecordFile(m_records);
        // A device just plugged in may take a moment to be opened (udev sets its access).
        if (runner.WaitForBoard(kUsbSettleSeconds) != BoardWait::Stopped)
            FlashBoard(runner, device.board);
        device.done = true;
    }

    static constexpr double kUsbSettleSeconds = 1;

    const FlashOptions& m_options;
    CFlashOutput& m_output;
    const FlashFile* m_firmware;
    IHidBackend* m_hid;
    CRecordFile* m_records;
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
        std::string problem;
        if (!LoadFlashFile(options, output, file, problem))
            return FinishEarly(options, output, FlashOutcome::BadInput, problem);
        firmware = &file;
    }

    // Refused here, before any board is touched, when it is no regular file.
    CRecordFile record;
    std::string error;
    if (!options.recordPath.empty() && !record.Open(options.recordPath, error))
    {
        const std::string problem = "cannot use the record file '" + options.recordPath + "': " + error;
        output.Problem(problem);
        return FinishEarly(options, output, FlashOutcome::BadInput, problem);
    }
    CRecordFile* const records = record.IsOpen() ? &record : nullptr;

    std::vector<BoardLink> boards = options.boards;
    if (const std::string ambiguous = AmbiguousUsbBoard(boards, backend); !ambiguous.empty())
    {
        output.Problem(ambiguous);
        return FinishEarly(options, output, FlashOutcome::BadInput, ambiguous);
    }
    if (options.station)
    {
        // The boards come and go: a station waits for them, --usb-all's as well.
        CStation station(options, output, firmware, hid, records);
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
        PrintSummary(options, output, rows, exitCode);
        return exitCode;
    }
    if (options.usbAll)
    {
        std::vector<BoardLink> usb =
            options.wait ? WaitForUsbBoards(options, output, backend) : PresentUsbBoards(options, backend);
        if (usb.empty())
        {
            BoardLink wanted;
            wanted.vendorId = options.vendorId;
            wanted.productId = options.productId;
            if (StopSignalled())
                return FinishEarly(options, output, FlashOutcome::Interrupted,
                                   "interrupted while waiting for " + wanted.Description());
            const std::string problem = "no " + wanted.Description() + " device is present";
            output.Problem(problem);
            if (boards.empty())
                return FinishEarly(options, output, FlashOutcome::LinkNotOpened, problem);
        }
        boards.insert(boards.begin(), usb.begin(), usb.end());
    }

    // One board, as always: no names in front of its lines.
    if (boards.size() == 1 && !options.usbAll)
    {
        CFlashRunner runner(options, boards[0], output, firmware, hid);
        runner.SetRecordFile(records);
        return runner.Run(options.wait);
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
                runner.SetRecordFile(records);
                runner.Run(options.wait);
                rows[i] = {boards[i].Label(), runner.Result()};
            });
    }
    for (std::thread& thread : threads)
        thread.join();

    const int exitCode = CombinedExit(rows, StopSignalled());
    PrintSummary(options, output, rows, exitCode);
    return exitCode;
}
