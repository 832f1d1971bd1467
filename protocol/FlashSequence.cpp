#include "protocol/FlashSequence.h"

#include "common/LogTexts.h"
#include "common/MessageFormat.h"

#include <chrono>
#include <iterator>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long one wait on the event queue lasts before the stop check and progress are looked at.
constexpr milliseconds kPollSlice{50};

// The engine gives up after `attempts` sends `timeoutMs` apart; allow for the link's read wait
// in each worker pass and for a loaded machine before calling the engine stalled.
milliseconds ReportBound(const StepTiming& timing)
{
    return milliseconds(static_cast<long long>(timing.attempts) * (timing.timeoutMs + 150) + 2000);
}
} // namespace

const char* StepName(FlashStepKind step)
{
    static const char* const kNames[] = {"version", "erase", "program", "verify", "run"};
    const auto index = static_cast<size_t>(step);
    return index < std::size(kNames) ? kNames[index] : "";
}

const char* OutcomeName(FlashOutcome outcome)
{
    static const char* const kNames[] = {"ok",           "no-answer",   "verify-failed",      "removed",
                                         "link-failed",  "interrupted", "nothing-to-program", "bad-input",
                                         "record-failed"};
    static_assert(std::size(kNames) == static_cast<size_t>(FlashOutcome::RecordFailed) + 1,
                  "every outcome has its name");
    const auto index = static_cast<size_t>(outcome);
    return index < std::size(kNames) ? kNames[index] : "";
}

CFlashSequence::CFlashSequence(CLoaderEngine& engine, IFlashObserver& observer)
    : m_engine(engine), m_observer(observer)
{
}

CFlashSequence::~CFlashSequence()
{
    Close();
}

FlashOutcome CFlashSequence::Open(std::unique_ptr<IByteLink> link)
{
    Close();
    m_linkOpen = m_engine.OpenLink(std::move(link));
    if (!m_linkOpen)
        return FlashOutcome::LinkNotOpened;
    m_queue.Clear();
    m_engine.StartWorker(&m_queue);
    return FlashOutcome::Ok;
}

void CFlashSequence::Close()
{
    // The worker goes first: a link is closed only while none runs.
    m_engine.StopWorker();
    if (m_linkOpen)
        m_engine.CloseLink();
    m_linkOpen = false;
}

FlashOutcome CFlashSequence::Finish(FlashStepKind step, FlashOutcome outcome, const std::string& reason)
{
    m_observer.OnStepFinished(step, outcome, reason);
    return outcome;
}

CFlashSequence::Answer CFlashSequence::Wait(FlashStepKind step, const StepTiming& timing)
{
    const milliseconds bound = ReportBound(timing);
    auto deadline = Clock::now() + bound;
    uint32_t lastDone = UINT32_MAX;
    Answer answer;
    for (;;)
    {
        if (m_stopRequested && m_stopRequested())
        {
            answer.outcome = FlashOutcome::Interrupted;
            answer.reason = "interrupted";
            break;
        }
        // Held back while copies of the last answer may come (a resent erase the device is still
        // busy with): the attempts have not begun, so neither has their bound.
        if (m_engine.FirstSendHeld())
            deadline = Clock::now() + bound;
        if (timing.command == CMD_PROGRAM)
        {
            // Each answered chunk moves the line count on: a run that advances is alive, so
            // its bound starts again.
            uint32_t done = 0;
            uint32_t total = 0;
            m_engine.QueryProgress(done, total);
            if (done != lastDone)
            {
                lastDone = done;
                deadline = Clock::now() + bound;
                m_observer.OnProgress(step, done, total);
            }
        }
        if (auto event = m_queue.Wait(kPollSlice))
        {
            // Late or repeated answers to earlier steps are dropped.
            // The step reports its own end once it has acted on the answer.
            if (event->kind == LoaderEvent::Kind::Response && event->response.code == timing.command)
            {
                answer.outcome = FlashOutcome::Ok;
                answer.response = event->response;
                return answer;
            }
            if (event->kind == LoaderEvent::Kind::NoResponse && event->command == timing.command)
            {
                answer.line = LogText::NoResponse;
                answer.reason = LogText::NoResponse;
                break;
            }
            if (event->kind == LoaderEvent::Kind::DeviceLost)
            {
                answer.line = LogText::DeviceDisconnected;
                answer.outcome = FlashOutcome::DeviceRemoved;
                answer.reason = "the USB device " + event->devicePath + " went away";
                break;
            }
        }
        if (Clock::now() > deadline)
        {
            answer.line = LogText::NoResponse;
            answer.reason = "no report from the loader within its attempts and time-outs";
            break;
        }
    }
    return answer;
}

CFlashSequence::Answer CFlashSequence::Await(FlashStepKind step, const StepTiming& timing)
{
    const Answer answer = Wait(step, timing);
    if (answer.outcome == FlashOutcome::Ok)
        return answer;
    if (!answer.line.empty())
        m_observer.OnLog(answer.line, true);
    Finish(step, answer.outcome, answer.reason);
    return answer;
}

FlashOutcome CFlashSequence::Version(const StepTiming& timing)
{
    m_observer.OnStepStarted(FlashStepKind::Version);
    m_lastTiming = timing;
    m_engine.PrepareStep(timing);
    m_observer.OnLog(LogText::PleaseReset, false);
    const Answer answer = Await(FlashStepKind::Version, timing);
    if (answer.outcome != FlashOutcome::Ok)
        return answer.outcome;
    const unsigned major = answer.response.data[0];
    const unsigned minor = answer.response.data[1];
    m_firmwareVersion = std::to_string(major) + "." + std::to_string(minor);
    m_observer.OnLog(LogText::DeviceConnected, false);
    m_observer.OnLog(FormatMessage(LogText::FirmwareVersion, {major, minor}), false);
    return Finish(FlashStepKind::Version, FlashOutcome::Ok);
}

StepTiming CFlashSequence::WithAttempts(StepTiming timing) const
{
    if (m_attempts != 0)
        timing.attempts = m_attempts;
    return timing;
}

CFlashSequence::Answer CFlashSequence::Send(FlashStepKind step, const StepTiming& stepTiming)
{
    m_observer.OnStepStarted(step);
    const StepTiming timing = WithAttempts(stepTiming);
    m_lastTiming = timing;
    if (!m_engine.PrepareStep(timing))
    {
        // Only a program step can have nothing to send: a file without a record.
        Answer nothing;
        nothing.outcome = Finish(step, FlashOutcome::NothingToProgram, "the file holds no record");
        return nothing;
    }
    return Await(step, timing);
}

FlashOutcome CFlashSequence::Erase()
{
    const Answer answer = Send(FlashStepKind::Erase, FlashStep::Erase);
    if (answer.outcome != FlashOutcome::Ok)
        return answer.outcome;
    m_observer.OnLog(LogText::FlashErased, false);
    return Finish(FlashStepKind::Erase, FlashOutcome::Ok);
}

FlashOutcome CFlashSequence::Program(const StepTiming& timing)
{
    const Answer answer = Send(FlashStepKind::Program, timing);
    if (answer.outcome != FlashOutcome::Ok)
        return answer.outcome;
    uint32_t done = 0;
    uint32_t total = 0;
    m_engine.QueryProgress(done, total);
    m_observer.OnProgress(FlashStepKind::Program, done, total);
    m_observer.OnLog(LogText::ProgrammingCompleted, false);
    return Finish(FlashStepKind::Program, FlashOutcome::Ok);
}

FlashOutcome CFlashSequence::Verify(VerifyResult& result)
{
    result = VerifyResult();
    const Answer answer = Send(FlashStepKind::Verify, FlashStep::Verify);
    if (answer.outcome != FlashOutcome::Ok)
        return answer.outcome;

    result.answered = true;
    result.deviceCrc = DeviceCrc(answer.response);
    result.imageCrc = m_engine.ComputeImageCrc(&result.imageValid);
    result.verified = VerifyPasses(answer.response, result.imageValid, result.imageCrc);
    m_observer.OnLog(result.verified ? LogText::VerifyOk : LogText::VerifyFailed, !result.verified);
    if (result.verified)
        return Finish(FlashStepKind::Verify, FlashOutcome::Ok);
    if (m_locateDifferences && m_locate && result.imageValid && answer.response.dataLength >= 2)
        LocateDifferences(result);
    std::string reason;
    if (!result.imageValid)
        reason = "the file places no data in the flash window 0x9D000000-0x9D4FFFFF: nothing to verify";
    else if (answer.response.dataLength < 2)
        reason = "the verify answer carried no CRC";
    return Finish(FlashStepKind::Verify, FlashOutcome::VerifyFailed, reason);
}

void CFlashSequence::LocateDifferences(VerifyResult& result)
{
    const CLoaderEngine::ImageRange range = m_engine.LastVerifyRange();
    const StepTiming timing = WithAttempts(FlashStep::Verify);
    const auto device = [&](uint32_t start, uint32_t length) -> std::optional<uint16_t>
    {
        // A late copy of the last verify answer is no answer to this range.
        m_queue.DropAnswers();
        if (!m_engine.PrepareVerifyOf(start, length, timing.attempts, timing.timeoutMs))
            return std::nullopt;
        const Answer answer = Wait(FlashStepKind::Verify, timing);
        if (answer.outcome != FlashOutcome::Ok || answer.response.dataLength < 2)
            return std::nullopt;
        return DeviceCrc(answer.response);
    };
    const auto image = [&](uint32_t start, uint32_t length) { return m_engine.ImageCrcOf(start, length); };
    result.differing = LocateDifferingPages(range.start, range.length, device, image);
    result.located = true;
    for (const std::string& line : DifferingPagesLines(result.differing))
        m_observer.OnLog(line, true);
}

FlashOutcome CFlashSequence::Run()
{
    m_observer.OnStepStarted(FlashStepKind::Run);
    m_engine.PrepareStep(FlashStep::Run);
    m_observer.OnLog(LogText::RunIssued, false);
    // The run command has no answer: wait only until the worker has sent it once.
    auto deadline = Clock::now() + ReportBound(FlashStep::Run);
    for (;;)
    {
        if (m_engine.FirstSendHeld())
            deadline = Clock::now() + ReportBound(FlashStep::Run);
        const CLoaderEngine::Snapshot snapshot = m_engine.GetSnapshot();
        if (snapshot.command == CMD_RUN && snapshot.attemptsLeft == 0)
            return Finish(FlashStepKind::Run, FlashOutcome::Ok);
        if (m_stopRequested && m_stopRequested())
            return Finish(FlashStepKind::Run, FlashOutcome::Interrupted, "interrupted");
        if (Clock::now() > deadline)
            return Finish(FlashStepKind::Run, FlashOutcome::NoAnswer, "the command could not be sent");
        std::this_thread::sleep_for(milliseconds(2));
    }
}

FlashOutcome CFlashSequence::Flash(bool runAnyway, VerifyResult& result)
{
    m_passes = 0;
    for (;;)
    {
        ++m_passes;
        // Only the last pass's failure is located: an earlier one is retried at once.
        m_locate = m_passes > m_retries;
        const FlashOutcome outcome = FlashPass(runAnyway && m_passes > m_retries, result);
        m_locate = true;
        // A verified board is never erased again, whatever became of the run command.
        const bool retryable =
            !result.verified && (outcome == FlashOutcome::NoAnswer || outcome == FlashOutcome::VerifyFailed);
        if (!retryable || m_passes > m_retries)
            return outcome;
        m_observer.OnLog("Retrying erase, program and verify (pass " + std::to_string(m_passes + 1) + " of " +
                             std::to_string(m_retries + 1) + ")",
                         false);
    }
}

FlashOutcome CFlashSequence::FlashStepOf(const StepTiming& step, VerifyResult& result)
{
    switch (step.command)
    {
    case CMD_ERASE:
        return Erase();
    case CMD_PROGRAM:
        return Program(step);
    case CMD_VERIFY:
        return Verify(result);
    default:
        return Run();
    }
}

FlashOutcome CFlashSequence::FlashPass(bool runAnyway, VerifyResult& result)
{
    result = VerifyResult();
    FlashOutcome outcome = FlashOutcome::Ok;
    // The window follows the same chain, answer by answer.
    for (std::optional<StepTiming> step = FlashChainStart; step;)
    {
        const FlashOutcome stepOutcome = FlashStepOf(*step, result);
        if (step->command == CMD_RUN)
        {
            // A run that could not be sent spoils the pass; a run after a failed verify (the
            // operator's explicit choice) leaves it failed.
            if (stepOutcome != FlashOutcome::Ok)
                outcome = stepOutcome;
            break;
        }
        outcome = stepOutcome;
        const bool answered =
            outcome == FlashOutcome::Ok || (result.answered && outcome == FlashOutcome::VerifyFailed);
        if (!answered)
            break;
        step = NextFlashStep(step->command, result.verified, runAnyway);
    }
    return outcome;
}
