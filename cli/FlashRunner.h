#pragma once
#include "cli/FlashFile.h"
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "links/DeviceWatcher.h"
#include "protocol/FlashSequence.h"
#include "protocol/LoaderEngine.h"

#include <chrono>

#include <functional>
#include <string>

class CRecordFile;

// How one board's run ended, for the summary and the record.
struct BoardResult
{
    bool finished = false; // false until a run of the board has ended
    int exitCode = EXIT_OK;
    FlashOutcome outcome = FlashOutcome::Ok; // named by OutcomeName in every output
    bool linkOpened = false;
    std::string version; // the bootloader's, "" when it never answered
    VerifyResult verify;
    unsigned passes = 0; // erase-program-verify passes made
    double elapsedSeconds = 0;
};

// After a failed or interrupted erase or program: what the board holds now, and the way out.
inline constexpr const char* kIncompleteApplication =
    "The application on the board is incomplete; the board stays in its bootloader, and flashing "
    "again recovers it";

// The exit status of a run that ended with `outcome`.
int ExitStatusOf(FlashOutcome outcome);

// When a wait of `seconds` ends (negative: never).
std::chrono::steady_clock::time_point WaitDeadline(double seconds);

// Sleeps until the next chance that a board came: a udev event from `watcher` when it watches
// (at most a quarter second, so stop requests are seen), else a quarter second.
void AwaitDeviceChange(CDeviceWatcher& watcher, bool watching);

// Runs one device command (version, erase, program, verify, run, flash) on one board: opens
// its link, then drives the core flash sequence and prints what it observes. Every wait is
// bounded (or ends on a stop signal).
class CFlashRunner final : private IFlashObserver
{
public:
    // `file` is the checked firmware (nullptr for commands without one); `hid` the USB backend
    // (nullptr: hidapi).
    CFlashRunner(const FlashOptions& options, const BoardLink& board, CFlashOutput& output,
                 const FlashFile* file, IHidBackend* hid = nullptr);
    ~CFlashRunner();
    CFlashRunner(const CFlashRunner&) = delete;
    CFlashRunner& operator=(const CFlashRunner&) = delete;

    // The whole run with its result line, first waiting for the board when asked; returns
    // the exit status.
    int Run(bool waitFirst = false);
    const BoardResult& Result() const { return m_result; }

    // Besides the stop signals (a station that has done its count).
    void SetStopCheck(std::function<bool()> stop) { m_extraStop = std::move(stop); }
    // Every run that ends appends the board's record line there (nullptr: none) before its
    // result is printed, so that a record that could not be written shows in the result.
    void SetRecordFile(CRecordFile* record) { m_record = record; }

    // Station mode and --wait: true once the board is there (its link opened and, for UDP,
    // its bootloader answered), false when the wait ran out or a stop was asked.
    bool WaitForBoard(double seconds);
    // Station mode: true once the board has gone (or a stop was asked).
    bool WaitForBoardToLeave();

private:
    void OnLog(const std::string& text, bool failure) override;
    void OnStepStarted(FlashStepKind step) override;
    void OnProgress(FlashStepKind step, uint32_t done, uint32_t total) override;
    void OnStepFinished(FlashStepKind step, FlashOutcome outcome, const std::string& reason) override;

    uint64_t ProgramTotal() const;
    uint32_t UnverifiedRecords() const; // of the file, as --force let them through
    // "erase: no answer from 127.0.0.1:6234 after 3 attempts of 5000 ms", with the reason
    // when the link knows one.
    std::string NoAnswerLine(FlashStepKind step) const;
    bool MakeSettings(LinkSettings& settings);
    bool OpenLink(bool quiet);
    void ExplainOpenFailure();
    bool IsBoardPresent();
    FlashOutcome RunCommand();
    int Finish(FlashOutcome outcome);
    // The result's message when no problem was told on the way (every failure carries one).
    std::string FailureText(FlashOutcome outcome) const;
    void KeepRecord();
    void Problem(const std::string& message);

    const FlashOptions& m_options;
    const BoardLink& m_board;
    CFlashOutput& m_output;
    const FlashFile* m_file;
    IHidBackend* m_hid;
    CRecordFile* m_record = nullptr;
    CLoaderEngine m_engine;
    CFlashSequence m_sequence{m_engine, *this};
    bool Stopped() const;

    std::function<bool()> m_extraStop;
    bool m_silent = false; // while probing for a board, its steps' lines are not shown
    bool m_open = false;   // the board's link is open now

    std::chrono::steady_clock::time_point m_stepStart;
    bool m_applicationIncomplete = false; // an erase or program began and no program finished
    std::string m_lastProblem;
    BoardResult m_result;
};
