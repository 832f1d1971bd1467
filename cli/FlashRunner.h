#pragma once
#include "cli/BoardResult.h"
#include "cli/FlashFile.h"
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "links/DeviceWatcher.h"
#include "links/HidBackend.h"
#include "links/LinkSettings.h"
#include "protocol/FailureLines.h"
#include "protocol/FlashDriver.h"
#include "protocol/LoaderEngine.h"

#include <chrono>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CRecordFile;

// When a wait of `seconds` ends (negative: never).
std::chrono::steady_clock::time_point WaitDeadline(double seconds);

// How a wait for a board to come or to leave ended.
enum class BoardWait
{
    Done,       // the board came, or left
    TimedOut,   // the wait's time ran out first
    Stopped,    // a stop signal, or the runner's stop check
    LinkFailed, // the link cannot be opened at all (no UDP socket, an unknown host)
};

// The present USB devices `board` stands for: its ids, and its path or serial number when it
// names one.
std::vector<HidDeviceInfo> MatchingUsbDevices(const BoardLink& board, IHidBackend& backend);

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

    // Ends the waits for a board to come or to leave, besides the stop signals (a station
    // that has done its count). A board under way is never stopped by it.
    void SetStopCheck(std::function<bool()> stop) { m_extraStop = std::move(stop); }
    // Every run that ends appends the board's record line there (nullptr: none) before its
    // result is printed, so that a record that could not be written shows in the result.
    void SetRecordFile(CRecordFile* record) { m_record = record; }

    // Station mode and --wait, at most `seconds` (negative: no bound): until the board is
    // there, its link open and, over UDP or serial, its bootloader answering.
    BoardWait WaitForBoard(double seconds);
    // Station mode, at most `seconds` (negative: no bound): until the board has left: a USB
    // board once it is no longer present, a serial one once its device is gone or its
    // bootloader stayed silent for the gone-after time, a UDP one once it stayed silent that
    // long while it was asked all along. The link is closed afterwards.
    BoardWait WaitForBoardToLeave(double seconds);

private:
    void OnLog(const std::string& text, bool failure) override;
    void OnStepStarted(FlashStepKind step) override;
    void OnProgress(FlashStepKind step, uint32_t done, uint32_t total) override;
    void OnStepFinished(const FlashStepEnd& end) override;

    uint64_t ProgramTotal() const;
    uint32_t UnverifiedRecords() const; // of the file, as --force let them through
    bool MakeSettings(LinkSettings& settings);
    bool OpenLink(bool quiet);
    // Keeps where the open link leads and says it: the run's first line names its board.
    void NameOpenedBoard();
    void ExplainOpenFailure();
    bool IsBoardPresent();
    FlashOutcome RunCommand();
    // Says once, and in every result after, that the file on disk is no longer what was read.
    void NoteFileOnDisk();
    int Finish(FlashOutcome outcome);
    // The result's message when no problem was told on the way (every failure carries one).
    std::string FailureText(FlashOutcome outcome) const;
    void KeepRecord();
    // Asks for the bootloader's version for at most `withinMs`, the log lines hidden; true
    // when it answered, else it returns once that time has passed.
    bool Answers(long long withinMs);
    // Sleeps until `until`, or less when a stop comes first.
    void PauseUntil(std::chrono::steady_clock::time_point until);
    void Problem(const std::string& message);

    const FlashOptions& m_options;
    const BoardLink& m_board;
    CFlashOutput& m_output;
    const FlashFile* m_file;
    IHidBackend* m_hid;
    CRecordFile* m_record = nullptr;
    CLoaderEngine m_engine;
    CFlashDriver m_sequence{m_engine, *this};
    bool Stopped() const;

    std::function<bool()> m_extraStop;
    bool m_waiting = false; // in a wait for a board, which m_extraStop may end
    bool m_silent = false;  // while probing for a board, its steps' lines are not shown
    bool m_open = false;    // the board's link is open now

    std::chrono::steady_clock::time_point m_stepStart;
    // Since when the board has been silent, when its run ended in a step's unanswered attempts:
    // that silence counts toward --gone-after too.
    std::optional<std::chrono::steady_clock::time_point> m_silentSince;
    std::string m_lastProblem;
    BoardResult m_result;
};
