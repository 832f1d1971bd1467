#include "cli/FlashBoards.h"

#include "cli/BoardRecord.h"
#include "cli/FlashFile.h"
#include "cli/FlashRunner.h"
#include "cli/StopSignal.h"
#include "links/DeviceWatcher.h"

#include <atomic>
#include <chrono>
#include <cstdio>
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

struct BoardRun
{
    BoardLink board;
    std::unique_ptr<CFlashOutput> output;
    std::unique_ptr<CFlashRunner> runner;
    BoardResult last; // the result of the board's last flash
    unsigned passed = 0;
    unsigned failed = 0;
};

// The exit status of a run over many boards: interrupted wins; then any board that failed
// after its link opened; boards that failed only at opening give 3.
int CombinedExit(const std::vector<BoardRun>& runs, bool interrupted)
{
    if (interrupted)
        return EXIT_INTERRUPTED;
    bool openingOnly = false;
    bool failedAfterOpening = false;
    for (const BoardRun& run : runs)
    {
        if (run.last.exitCode == EXIT_OK)
            continue;
        if (run.last.exitCode == EXIT_INTERRUPTED)
            return EXIT_INTERRUPTED;
        if (run.last.exitCode == EXIT_LINK_FAILED && !run.last.linkOpened)
            openingOnly = true;
        else
            failedAfterOpening = true;
    }
    if (failedAfterOpening)
        return EXIT_FAILED;
    return openingOnly ? EXIT_LINK_FAILED : EXIT_OK;
}

void PrintSummary(const FlashOptions& options, CFlashOutput& output, const std::vector<BoardRun>& runs,
                  int exitCode)
{
    unsigned passed = 0;
    unsigned failed = 0;
    for (const BoardRun& run : runs)
    {
        passed += run.passed;
        failed += run.failed;
    }
    if (output.Quiet() && !output.Json())
        return;
    if (!output.Json())
    {
        char line[160];
        output.Report("Summary:", CJsonLine("summary"));
        std::snprintf(line, sizeof line, "  %-24s %-9s %-14s %s", "BOARD", "VERSION", "RESULT", "ELAPSED");
        output.Report(line, CJsonLine("summary"));
        for (const BoardRun& run : runs)
        {
            std::snprintf(line, sizeof line, "  %-24s %-9s %-14s %.1f s", run.board.Label().c_str(),
                          run.last.version.empty() ? "-" : run.last.version.c_str(),
                          RecordOutcome(run.last.status), run.last.elapsedSeconds);
            output.Report(line, CJsonLine("summary"));
        }
    }
    CJsonLine summary("summary");
    summary.Text("command", options.commandName)
        .Number("boards", static_cast<long long>(runs.size()))
        .Number("passed", passed)
        .Number("failed", failed)
        .Number("exit", exitCode);
    if (output.Json())
        output.Report("", summary);
    else
        output.Report("  " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed",
                      summary);
}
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
    if (boards.size() == 1 && !options.usbAll && !options.station)
    {
        CFlashRunner runner(options, boards[0], output, firmware, hid);
        const int exitCode = runner.Run(options.wait);
        keepRecord(boards[0], runner.Result(), output);
        return recordFailed && exitCode == EXIT_OK ? EXIT_FAILED : exitCode;
    }

    std::vector<BoardRun> runs(boards.size());
    std::atomic<unsigned> done{0};
    const auto countReached = [&] { return options.count != 0 && done.load() >= options.count; };
    std::mutex totals;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < boards.size(); ++i)
    {
        BoardRun& run = runs[i];
        run.board = boards[i];
        run.output = std::make_unique<CFlashOutput>(output, run.board.Label());
        run.runner = std::make_unique<CFlashRunner>(options, run.board, *run.output, firmware, hid);
    }
    for (BoardRun& run : runs)
    {
        threads.emplace_back(
            [&]
            {
                if (!options.station)
                {
                    run.runner->Run(options.wait);
                    run.last = run.runner->Result();
                    (run.last.exitCode == EXIT_OK ? run.passed : run.failed) += 1;
                    keepRecord(run.board, run.last, *run.output);
                    return;
                }
                // Station: each board that appears on this link, one after another.
                run.runner->SetStopCheck(countReached);
                while (!StopSignalled() && !countReached())
                {
                    if (!run.runner->WaitForBoard(-1))
                        break;
                    run.runner->Run(false);
                    run.last = run.runner->Result();
                    if (run.last.exitCode == EXIT_INTERRUPTED)
                        break;
                    keepRecord(run.board, run.last, *run.output);
                    {
                        std::lock_guard<std::mutex> guard(totals);
                        (run.last.exitCode == EXIT_OK ? run.passed : run.failed) += 1;
                        unsigned passed = 0;
                        unsigned failed = 0;
                        for (const BoardRun& other : runs)
                        {
                            passed += other.passed;
                            failed += other.failed;
                        }
                        CJsonLine total("station");
                        total.Number("passed", passed).Number("failed", failed);
                        if (!options.quiet || options.json)
                            output.Report("Station: " + std::to_string(passed) + " passed, " +
                                              std::to_string(failed) + " failed",
                                          total);
                    }
                    ++done;
                    if (countReached() || !run.runner->WaitForBoardToLeave())
                        break;
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();

    const bool interrupted = StopSignalled();
    int exitCode = CombinedExit(runs, interrupted);
    if (options.station && !interrupted)
    {
        // A station's boards each passed or failed on their own; the run fails if any failed.
        exitCode = EXIT_OK;
        for (const BoardRun& run : runs)
            if (run.failed > 0)
                exitCode = EXIT_FAILED;
    }
    if (recordFailed && exitCode == EXIT_OK)
        exitCode = EXIT_FAILED;
    PrintSummary(options, output, runs, exitCode);
    return exitCode;
}
