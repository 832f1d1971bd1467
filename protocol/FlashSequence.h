#pragma once
#include "protocol/DifferingPages.h"
#include "protocol/FlashSteps.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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

// What a front end asks of the sequence: one step as its button or command runs it, or the
// whole erase-program-verify-run.
enum class FlashOperation
{
    Version,
    Erase,
    Program,
    Verify,
    Run,
    Flash,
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

// How a step ended. `reason` is what the operator should know besides the log line (empty
// when the log line says it all); `reasonLogged` when the sequence has put it in the log too
// (the no-answer line with the step, the place and the attempts).
struct FlashStepEnd
{
    FlashStepKind step = FlashStepKind::Version;
    FlashOutcome outcome = FlashOutcome::Ok;
    std::string reason;
    bool reasonLogged = false;
};

// How an operation ended: its last step, and the last step the device answered in it (none:
// nothing was answered).
struct FlashEnd
{
    FlashOperation operation = FlashOperation::Version;
    FlashOutcome outcome = FlashOutcome::Ok;
    FlashStepKind lastStep = FlashStepKind::Version;
    std::optional<FlashStepKind> lastAnswered;
};

// What a flash sequence tells its front end, on the thread that drives it.
class IFlashObserver
{
public:
    // A log line, in the window's own texts; `failure` marks the ones that report a failure.
    virtual void OnLog(const std::string& text, bool failure) = 0;
    // The version answer: by default the command line's two lines.
    virtual void OnVersionAnswer(uint8_t major, uint8_t minor);
    virtual void OnStepStarted(FlashStepKind step) { (void)step; }
    // The program step's lines read against the file's lines, as the run moves on.
    virtual void OnProgress(FlashStepKind step, uint32_t done, uint32_t total)
    {
        (void)step;
        (void)done;
        (void)total;
    }
    virtual void OnStepFinished(const FlashStepEnd& end) { (void)end; }
    virtual void OnFinished(const FlashEnd& end) { (void)end; }

protected:
    ~IFlashObserver() = default;
};

// Where the window and the command line differ in what follows what. The defaults are the
// command line's.
struct FlashPolicy
{
    // Attempts for erase, program and verify (1 to 100); 0 keeps each step's own number.
    uint16_t attempts = 0;
    // More erase-program-verify passes after a failed verification or an unanswered step.
    unsigned retries = 0;
    // A failed verify is narrowed down to the differing pages before anything follows it.
    bool locateDifferences = true;
    // Flash runs the application after a failed verify too.
    bool runAnyway = false;
    // The Verify operation ends with the run command (the window's Verify button).
    bool runAfterVerify = false;
    // The window's way with answers: each ends the step of its code, whether asked for or not
    // (a stray program answer still enables Verify), and the step it follows in the chain.
    // Off: an answer counts only for the step awaiting it.
    bool answersByCode = false;
    // The run command ends its step once sent (off: at once, as the window does).
    bool waitForRunSent = true;
    // A step the engine reports nothing of within its attempts' bound fails (off: the engine's
    // own report of no answer is awaited).
    bool boundWaits = true;
};

// The one erase-program-verify-run sequence of every front end. It never blocks: a front end
// starts an operation, feeds it the engine's events (OnEvent) and, between them, lets it look
// at the clock (OnTick); the sequence prepares each next command itself and tells the
// observer. The command line drives it in a blocking loop (CFlashDriver), the window from
// its event queue.
class CFlashSequence
{
public:
    CFlashSequence(CLoaderEngine& engine, IFlashObserver& observer);
    CFlashSequence(const CFlashSequence&) = delete;
    CFlashSequence& operator=(const CFlashSequence&) = delete;

    void SetPolicy(const FlashPolicy& policy) { m_policy = policy; }
    const FlashPolicy& Policy() const { return m_policy; }
    // Looked at on every tick; true ends the step in progress as Interrupted.
    void SetStopCheck(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }
    // How the no-answer line names the board (empty: the link's own name) and the UDP port a
    // refusal came from.
    void SetPlace(std::string where, uint16_t udpPort)
    {
        m_where = std::move(where);
        m_udpPort = udpPort;
    }

    // Starts `operation`, leaving whatever was under way without a word; `timing` replaces
    // the first step's own (the version after Connect or a button's, the program button's).
    void Start(FlashOperation operation, std::optional<StepTiming> timing = std::nullopt);
    void OnEvent(const LoaderEvent& event);
    void OnTick();
    // Ends what is under way without reporting it (a disconnect); says what an unanswered erase
    // or program may have left on the board.
    void Abandon();

    bool Busy() const { return m_busy; }
    FlashOperation Operation() const { return m_operation; }
    // The operation's outcome once it is no longer busy.
    FlashOutcome Outcome() const { return m_outcome; }
    const VerifyResult& LastVerify() const { return m_verify; }
    unsigned PassesUsed() const { return m_passes; }
    const std::string& FirmwareVersion() const { return m_firmwareVersion; }
    // The attempts and time-out the last step was sent with (the policy's attempts applied).
    const StepTiming& LastTiming() const { return m_lastTiming; }

private:
    using Clock = std::chrono::steady_clock;

    StepTiming WithAttempts(StepTiming timing) const;
    // Prepares a step's command and awaits its answer; false when nothing could be sent.
    bool SendStep(FlashStepKind step, const StepTiming& timing);
    void StartPass();
    // Says which pass comes, and starts it.
    void RetryPass();
    void StartRun();
    void Await(uint8_t command, const StepTiming& timing);
    void OnAnswer(const LoaderResponse& response, bool awaited);
    void OnVerifyAnswer(const LoaderResponse& response, bool awaited);
    void FinishVerify();
    // The device's CRC of the narrowed range asked last, or none.
    void OnLocateAnswer(std::optional<uint16_t> crc);
    void AskNextRange();
    // What follows an answered step: the chain's next step, the run, or the end.
    void Continue(FlashStepKind answered, bool verified);
    void FinishStep(FlashStepKind step, FlashOutcome outcome, const std::string& reason = {},
                    bool reasonLogged = false);
    // A step that failed: its log lines, its end and, retried or not, the operation's.
    void Fail(FlashStepKind step, FlashOutcome outcome, const std::string& line, const std::string& reason,
              bool reasonLogged = false);
    void End(FlashOutcome outcome);
    // The line after a failed or stopped erase or program, when one is due.
    void SayWhatTheBoardHolds(FlashStepKind step);
    bool Retries() const;
    void RestartBound();

    CLoaderEngine& m_engine;
    IFlashObserver& m_observer;
    FlashPolicy m_policy;
    std::function<bool()> m_stopRequested;
    std::string m_where;
    uint16_t m_udpPort = 0;

    bool m_busy = false;
    FlashOperation m_operation = FlashOperation::Version;
    FlashOutcome m_outcome = FlashOutcome::Ok;
    FlashOutcome m_passOutcome = FlashOutcome::Ok; // what the run after a verify leaves standing
    FlashStepKind m_step = FlashStepKind::Version; // the step under way
    std::optional<FlashStepKind> m_lastAnswered;
    uint8_t m_awaited = 0;     // the command prepared and neither answered nor given up
    uint32_t m_awaitedAs = 0;  // and the engine's request count it went with
    bool m_runPending = false; // the run command is waiting to be sent once
    std::array<StepTiming, CMD_RUN + 1> m_timings = {}; // by command: as last prepared
    StepTiming m_lastTiming{};
    Clock::duration m_bound{};
    Clock::time_point m_deadline{};
    uint32_t m_lastDone = UINT32_MAX;

    unsigned m_passes = 0;
    VerifyResult m_verify;
    std::optional<CPageSearch> m_search;
    LoaderResponse m_verifyAnswer;
    // Since the last completed program: an erase answered, the board's application gone.
    bool m_eraseAnswered = false;
    std::string m_firmwareVersion;
};
