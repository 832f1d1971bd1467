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
                          run.last.finished ? OutcomeName(run.last.outcome) : "-", run.last.elapsedSeconds);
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
    if (boards.size() == 1 && !options.usbAll && !options.station)
    {
        CFlashRunner runner(options, boards[0], output, firmware, hid);
        runner.SetRecordFile(records);
        return runner.Run(options.wait);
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
        run.runner->SetRecordFile(records);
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
    PrintSummary(options, output, runs, exitCode);
    return exitCode;
}
