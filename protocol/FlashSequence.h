#pragma once
#include "protocol/DifferingPages.h"
#include "protocol/FlashSteps.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum class FlashOutcome
{
    Ok,
    NoAnswer,         // the attempts ran out, or the engine reported nothing within their bound
    VerifyFailed,     // answered, but the device's CRC is not the image's (or proves nothing)
    DeviceRemoved,    // the USB device went away
    LinkNotOpened,    // the link could not be opened
    Interrupted,      // the stop check said so
    NothingToProgram, // the file holds no record to send
    // Set by a front end around a sequence, never by the sequence itself:
    BadInput,     // the file, the arguments or the record file were refused before any board
    RecordFailed, // the board's run ended well, but its record line could not be written
};

enum class FlashStepKind
{
    Version,
    Erase,
    Program,
    Verify,
    Run,
};

// "version", "erase", ...: how the operator's messages name a step.
const char* StepName(FlashStepKind step);
// "ok", "no-answer", "verify-failed", "removed", "link-failed", "interrupted",
// "nothing-to-program", "bad-input", "record-failed": the one name of an outcome, used alike by
// step events, results, records and summaries.
const char* OutcomeName(FlashOutcome outcome);

// What a verify step found.
struct VerifyResult
{
    bool answered = false;
    bool verified = false;
    bool imageValid = false;
    uint16_t deviceCrc = 0;
    uint16_t imageCrc = 0;
    // After a CRC that differs: where, as further verifies over parts of the range found it.
    bool located = false;
    DifferingPages differing;
};

// What a flash sequence tells its front end. Called on the thread that runs the sequence.
class IFlashObserver
{
public:
    // A log line, in the window's own texts; `failure` marks the ones that report a failure.
    virtual void OnLog(const std::string& text, bool failure) = 0;
    virtual void OnStepStarted(FlashStepKind step) { (void)step; }
    // The program step's lines read against the file's lines, as the run moves on.
    virtual void OnProgress(FlashStepKind step, uint32_t done, uint32_t total)
    {
        (void)step;
        (void)done;
        (void)total;
    }
    // A step's end: its outcome, and for a failure what the operator should know besides the
    // log line (empty when the log line says it all).
    virtual void OnStepFinished(FlashStepKind step, FlashOutcome outcome, const std::string& reason)
    {
        (void)step;
        (void)outcome;
        (void)reason;
    }

protected:
    ~IFlashObserver() = default;
};

// Drives one engine through each operation and through the whole flash, with every step's
// attempts and time-out from FlashSteps.h. Qt-free; waits by blocking on the engine's events,
// each wait bounded by the step's attempts and time-outs.
class CFlashSequence
{
public:
    CFlashSequence(CLoaderEngine& engine, IFlashObserver& observer);
    ~CFlashSequence(); // stops the worker and closes the link
    CFlashSequence(const CFlashSequence&) = delete;
    CFlashSequence& operator=(const CFlashSequence&) = delete;

    // Attempts for erase, program and verify on an imperfect link (1 to 100); 0 keeps each
    // step's own number. And how many more erase-program-verify passes Flash may make after a
    // failed verification or an unanswered step.
    void SetAttempts(uint16_t attempts) { m_attempts = attempts; }
    void SetRetries(unsigned retries) { m_retries = retries; }
    unsigned PassesUsed() const { return m_passes; }
    // Whether a failed verify is narrowed down to the differing pages (off: the window's way,
    // no request after the verify but the run).
    void SetLocateDifferences(bool locate) { m_locateDifferences = locate; }

    // Polled between waits; true ends the step in progress as Interrupted.
    void SetStopCheck(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }

    // Gives the engine `link`, opens it and starts the worker. LinkNotOpened when it did not
    // open (the link has told the operator why; the engine's view of the link says more).
    FlashOutcome Open(std::unique_ptr<IByteLink> link);
    void Close();

    // Each step as the window's buttons run it, and the whole flash.
    FlashOutcome Version(const StepTiming& timing = FlashStep::VersionAfterOpen);
    FlashOutcome Erase();
    FlashOutcome Program(const StepTiming& timing = FlashStep::ProgramButton);
    FlashOutcome Verify(VerifyResult& result);
    FlashOutcome Run();
    // Erase, program, verify; then run when verified, or also after a failed comparison when
    // `runAnyway` (the window's behaviour).
    FlashOutcome Flash(bool runAnyway, VerifyResult& result);

    const std::string& FirmwareVersion() const { return m_firmwareVersion; }
    // The attempts and time-out the last step was sent with (the run's attempts applied).
    const StepTiming& LastTiming() const { return m_lastTiming; }

private:
    struct Answer
    {
        FlashOutcome outcome = FlashOutcome::NoAnswer;
        LoaderResponse response;
        std::string reason;
        std::string line; // the log line of a failure
    };
    // Waits for the answer to the prepared step, its exhausted attempts, a removed device or a
    // stop, telling the observer nothing but the progress.
    Answer Wait(FlashStepKind step, const StepTiming& timing);
    // Wait, and a failure reported to the observer.
    Answer Await(FlashStepKind step, const StepTiming& timing);
    // Narrows a failed verify down to pages and logs them.
    void LocateDifferences(VerifyResult& result);
    // Starts a step: prepares its command with the run's attempts and awaits the answer.
    Answer Send(FlashStepKind step, const StepTiming& timing);
    FlashOutcome Finish(FlashStepKind step, FlashOutcome outcome, const std::string& reason = {});
    StepTiming WithAttempts(StepTiming timing) const;
    FlashOutcome FlashPass(bool runAnyway, VerifyResult& result);
    // Runs one step of the erase-program-verify chain.
    FlashOutcome FlashStepOf(const StepTiming& step, VerifyResult& result);

    CLoaderEngine& m_engine;
    IFlashObserver& m_observer;
    CLoaderEventQueue m_queue;
    std::function<bool()> m_stopRequested;
    bool m_linkOpen = false;
    std::string m_firmwareVersion;
    uint16_t m_attempts = 0;
    unsigned m_retries = 0;
    unsigned m_passes = 0;
    bool m_locateDifferences = false;
    bool m_locate = true; // false in a pass that will be retried
    StepTiming m_lastTiming{};
};
