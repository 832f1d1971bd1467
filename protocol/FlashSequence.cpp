#include "protocol/FlashSequence.h"

#include "common/LogTexts.h"
#include "common/MessageFormat.h"
#include "protocol/FailureLines.h"

#include <iterator>

namespace
{
using std::chrono::milliseconds;

// The engine gives up after `attempts` sends `timeoutMs` apart; allow for the link's read wait
// in each worker pass and for a loaded machine before calling the engine stalled.
milliseconds ReportBound(const StepTiming& timing)
{
    return milliseconds(static_cast<long long>(timing.attempts) * (timing.timeoutMs + 150) + 2000);
}

FlashOperation OperationOf(FlashStepKind step)
{
    switch (step)
    {
    case FlashStepKind::Erase:
        return FlashOperation::Erase;
    case FlashStepKind::Program:
        return FlashOperation::Program;
    case FlashStepKind::Verify:
        return FlashOperation::Verify;
    case FlashStepKind::Run:
        return FlashOperation::Run;
    default:
        return FlashOperation::Version;
    }
}
} // namespace

const char* StepName(FlashStepKind step)
{
    static const char* const kNames[] = {"version", "erase", "program", "verify", "run"};
    const auto index = static_cast<size_t>(step);
    // The names must stay in the enum's order; a value past the table gives an empty string.
    return index < std::size(kNames) ? kNames[index] : "";
}

const char* OutcomeName(FlashOutcome outcome)
{
    static const char* const kNames[] = {"ok",           "no-answer",   "verify-failed",      "removed",
                                         "link-failed",  "interrupted", "nothing-to-program", "bad-input",
                                         "record-failed"};
    // This catches a missing name but not a wrong order, so a new outcome needs its name at the
    // same position.
    static_assert(std::size(kNames) == static_cast<size_t>(FlashOutcome::RecordFailed) + 1,
                  "every outcome has its name");
    const auto index = static_cast<size_t>(outcome);
    return index < std::size(kNames) ? kNames[index] : "";
}

void IFlashObserver::OnVersionAnswer(uint8_t major, uint8_t minor)
{
    OnLog(LogText::DeviceConnected, false);
    // Unsigned inserts: a byte above 127 shows as its own value, not a negative one.
    OnLog(FormatMessage(LogText::FirmwareVersion, {unsigned{major}, unsigned{minor}}), false);
}

CFlashSequence::CFlashSequence(CLoaderEngine& engine, IFlashObserver& observer)
    : m_engine(engine), m_observer(observer)
{
}

StepTiming CFlashSequence::WithAttempts(StepTiming timing) const
{
    if (m_policy.attempts != 0)
        timing.attempts = m_policy.attempts;
    return timing;
}

bool CFlashSequence::Retries() const
{
    return m_operation == FlashOperation::Flash && m_passes <= m_policy.retries;
}

void CFlashSequence::RestartBound()
{
    m_deadline = Clock::now() + m_bound;
}

void CFlashSequence::Start(FlashOperation operation, std::optional<StepTiming> timing)
{
    m_search.reset();
    m_runPending = false;
    m_busy = true;
    m_operation = operation;
    m_outcome = FlashOutcome::Ok;
    m_passOutcome = FlashOutcome::Ok;
    m_lastAnswered.reset();
    m_passes = 0;
    m_verify = VerifyResult();
    switch (operation)
    {
    case FlashOperation::Version:
    {
        const StepTiming version = timing.value_or(FlashStep::VersionAfterOpen);
        m_observer.OnStepStarted(FlashStepKind::Version);
        m_step = FlashStepKind::Version;
        m_lastTiming = version;
        m_engine.PrepareStep(version);
        Await(CMD_GET_VERSION, version);
        if (version == FlashStep::VersionAfterOpen)
            m_observer.OnLog(LogText::PleaseReset, false);
        break;
    }
    case FlashOperation::Erase:
        SendStep(FlashStepKind::Erase, FlashStep::Erase);
        break;
    case FlashOperation::Program:
        SendStep(FlashStepKind::Program, timing.value_or(FlashStep::ProgramButton));
        break;
    case FlashOperation::Verify:
        SendStep(FlashStepKind::Verify, FlashStep::Verify);
        break;
    case FlashOperation::Run:
        StartRun();
        break;
    case FlashOperation::Flash:
        StartPass();
        break;
    }
}

void CFlashSequence::RetryPass()
{
    m_observer.OnLog("Retrying erase, program and verify (pass " + std::to_string(m_passes + 1) + " of " +
                         std::to_string(m_policy.retries + 1) + ")",
                     false);
    StartPass();
}

void CFlashSequence::StartPass()
{
    ++m_passes;
    m_passOutcome = FlashOutcome::Ok;
    m_verify = VerifyResult();
    SendStep(FlashStepKind::Erase, FlashChainStart);
}

bool CFlashSequence::SendStep(FlashStepKind step, const StepTiming& stepTiming)
{
    m_observer.OnStepStarted(step);
    m_step = step;
    if (step == FlashStepKind::Verify)
        m_verify = VerifyResult();
    const StepTiming timing = WithAttempts(stepTiming);
    m_lastTiming = timing;
    if (!m_engine.PrepareStep(timing))
    {
        // Only a program step can have nothing to send: a file without a record.
        m_awaited = 0;
        FinishStep(step, FlashOutcome::NothingToProgram, "the file holds no record");
        End(FlashOutcome::NothingToProgram);
        return false;
    }
    Await(timing.command, timing);
    return true;
}

void CFlashSequence::Await(uint8_t command, const StepTiming& timing)
{
    m_timings[command < m_timings.size() ? command : 0] = timing;
    // The engine holds one command: this one replaces whatever was awaited.
    m_awaited = command == CMD_RUN ? 0 : command;
    m_awaitedAs = m_engine.Request();
    m_bound = ReportBound(timing);
    m_lastDone = UINT32_MAX;
    RestartBound();
}

void CFlashSequence::StartRun()
{
    m_observer.OnStepStarted(FlashStepKind::Run);
    m_step = FlashStepKind::Run;
    m_engine.PrepareStep(FlashStep::Run);
    Await(CMD_RUN, FlashStep::Run);
    m_observer.OnLog(LogText::RunIssued, false);
    if (!m_policy.waitForRunSent)
    {
        FinishStep(FlashStepKind::Run, FlashOutcome::Ok);
        End(m_passOutcome);
        return;
    }
    // The run command has no answer: the step ends once the worker has sent it.
    m_runPending = true;
}

void CFlashSequence::OnEvent(const LoaderEvent& event)
{
    switch (event.kind)
    {
    case LoaderEvent::Kind::Response:
    {
        const LoaderResponse& response = event.response;
        if (response.code == m_awaited && response.request != 0 && response.request != m_awaitedAs)
            return; // a copy of the answer to an earlier request of the same kind
        const bool awaited = m_awaited != 0 && response.code == m_awaited;
        if (m_search)
        {
            if (awaited)
            {
                m_awaited = 0;
                OnLocateAnswer(response.dataLength >= 2 ? std::optional<uint16_t>(DeviceCrc(response))
                                                        : std::nullopt);
            }
            return;
        }
        if (awaited)
            m_awaited = 0;
        else if (!m_policy.answersByCode)
            return; // late or repeated answers to earlier steps
        OnAnswer(response, awaited);
        break;
    }
    case LoaderEvent::Kind::NoResponse:
    {
        const uint8_t command = event.command;
        const bool awaited = m_awaited != 0 && command == m_awaited;
        if (m_search)
        {
            if (awaited)
            {
                m_awaited = 0;
                OnLocateAnswer(std::nullopt);
            }
            return;
        }
        if (awaited)
            m_awaited = 0;
        else if (!m_policy.answersByCode)
            return;
        if (command < CMD_GET_VERSION || command > CMD_VERIFY)
            return;
        const FlashStepKind step = StepOfCommand(command);
        if (!m_busy)
        {
            m_busy = true;
            m_operation = OperationOf(step);
        }
        // Which step, where, how often and, where the link knows it, why.
        if (const IByteLink* link = m_engine.Link())
            Fail(step, FlashOutcome::NoAnswer, LogText::NoResponse,
                 NoAnswerLine(step, m_where.empty() ? link->Name() : m_where, m_timings[command],
                              link->Gone(), m_udpPort),
                 true);
        else
            Fail(step, FlashOutcome::NoAnswer, LogText::NoResponse, LogText::NoResponse);
        break;
    }
    case LoaderEvent::Kind::DeviceLost:
        if (!m_busy)
            return;
        if (m_search)
        {
            m_awaited = 0;
            OnLocateAnswer(std::nullopt);
            return;
        }
        m_awaited = 0;
        m_runPending = false;
        Fail(m_step, FlashOutcome::DeviceRemoved, LogText::DeviceDisconnected,
             "the USB device " + event.devicePath + " went away");
        break;
    case LoaderEvent::Kind::OperatorMessage:
        break; // the front end's to show
    }
}

void CFlashSequence::OnAnswer(const LoaderResponse& response, bool awaited)
{
    const FlashStepKind step = StepOfCommand(response.code);
    if (step == FlashStepKind::Version)
    {
        m_firmwareVersion = std::to_string(response.data[0]) + "." + std::to_string(response.data[1]);
        m_observer.OnVersionAnswer(response.data[0], response.data[1]);
        // Any other operation goes on: a version answer only says the device is there.
        if (m_busy && m_operation == FlashOperation::Version)
        {
            m_lastAnswered = step;
            FinishStep(step, FlashOutcome::Ok);
            End(FlashOutcome::Ok);
        }
        return;
    }
    if (!m_busy)
    {
        // An answer by its code with nothing under way: the step of that code ends.
        m_busy = true;
        m_operation = OperationOf(step);
        m_passOutcome = FlashOutcome::Ok;
    }
    m_step = step;
    m_lastAnswered = step;
    switch (step)
    {
    case FlashStepKind::Erase:
        m_eraseAnswered = true;
        m_observer.OnLog(LogText::FlashErased, false);
        FinishStep(step, FlashOutcome::Ok);
        Continue(step, false);
        break;
    case FlashStepKind::Program:
    {
        uint32_t done = 0;
        uint32_t total = 0;
        m_engine.QueryProgress(done, total);
        m_observer.OnProgress(step, done, total);
        m_observer.OnLog(LogText::ProgrammingCompleted, false);
        m_eraseAnswered = false;
        FinishStep(step, FlashOutcome::Ok);
        Continue(step, false);
        break;
    }
    case FlashStepKind::Verify:
        OnVerifyAnswer(response, awaited);
        break;
    default:
        break;
    }
}

void CFlashSequence::OnVerifyAnswer(const LoaderResponse& response, bool awaited)
{
    m_verify = VerifyResult();
    m_verify.answered = true;
    m_verify.deviceCrc = DeviceCrc(response);
    m_verify.imageCrc = m_engine.ComputeImageCrc(&m_verify.imageValid);
    m_verify.verified = VerifyPasses(response, m_verify.imageValid, m_verify.imageCrc);
    m_verifyAnswer = response;
    m_observer.OnLog(m_verify.verified ? LogText::VerifyOk : LogText::VerifyFailed, !m_verify.verified);
    // Only an answer to this sequence's own verify is narrowed down, and only when no pass
    // follows that would erase it all again.
    if (!m_verify.verified && awaited && m_policy.locateDifferences && !Retries() && m_verify.imageValid &&
        response.dataLength >= 2)
    {
        const CLoaderEngine::ImageRange range = m_engine.LastVerifyRange();
        m_search.emplace(range.start, range.length,
                         [this](uint32_t start, uint32_t length)
                         { return m_engine.ImageCrcOf(start, length); });
        AskNextRange();
        return;
    }
    FinishVerify();
}

void CFlashSequence::AskNextRange()
{
    const std::optional<AddressRun> range = m_search->Next();
    if (!range)
    {
        m_verify.differing = m_search->Result();
        m_verify.located = true;
        m_search.reset();
        for (const std::string& line : DifferingPagesLines(m_verify.differing))
            m_observer.OnLog(line, true);
        FinishVerify();
        return;
    }
    const StepTiming timing = WithAttempts(FlashStep::Verify);
    if (!m_engine.PrepareVerifyOf(range->start, range->length, timing.attempts, timing.timeoutMs))
    {
        OnLocateAnswer(std::nullopt);
        return;
    }
    Await(CMD_VERIFY, timing);
}

void CFlashSequence::OnLocateAnswer(std::optional<uint16_t> crc)
{
    m_search->Answer(crc);
    AskNextRange();
}

void CFlashSequence::FinishVerify()
{
    const bool verified = m_verify.verified;
    std::string reason;
    if (!verified && !m_verify.imageValid)
        reason = "the file places no data in the flash window 0x9D000000-0x9D4FFFFF: nothing to verify";
    else if (!verified && m_verifyAnswer.dataLength < 2)
        reason = "the verify answer carried no CRC";
    FinishStep(FlashStepKind::Verify, verified ? FlashOutcome::Ok : FlashOutcome::VerifyFailed, reason);
    m_passOutcome = verified ? FlashOutcome::Ok : FlashOutcome::VerifyFailed;
    if (!verified && Retries())
    {
        RetryPass();
        return;
    }
    Continue(FlashStepKind::Verify, verified);
}

void CFlashSequence::Continue(FlashStepKind answered, bool verified)
{
    const FlashOutcome outcome = m_passOutcome;
    if (m_operation == FlashOperation::Flash)
    {
        // A run after a failed verify is the operator's explicit choice, on the last pass only.
        const bool runAnyway = m_policy.runAnyway && !Retries();
        const uint8_t commands[] = {CMD_GET_VERSION, CMD_ERASE, CMD_PROGRAM, CMD_VERIFY, CMD_RUN};
        const std::optional<StepTiming> next =
            NextFlashStep(commands[static_cast<size_t>(answered)], verified, runAnyway);
        if (!next)
        {
            End(outcome);
            return;
        }
        switch (next->command)
        {
        case CMD_PROGRAM:
            SendStep(FlashStepKind::Program, *next);
            return;
        case CMD_VERIFY:
            SendStep(FlashStepKind::Verify, *next);
            return;
        default:
            StartRun();
            return;
        }
    }
    if (answered == FlashStepKind::Verify && m_policy.runAfterVerify)
    {
        StartRun();
        return;
    }
    End(outcome);
}

void CFlashSequence::OnTick()
{
    if (!m_busy)
        return;
    if (m_stopRequested && m_stopRequested())
    {
        m_search.reset();
        m_awaited = 0;
        m_runPending = false;
        Fail(m_step, FlashOutcome::Interrupted, {}, "interrupted");
        return;
    }
    // Held back while copies of the last answer may come (a resent erase the device is still
    // busy with): the attempts have not begun, so neither has their bound.
    if (m_engine.FirstSendHeld())
        RestartBound();
    const bool late = Clock::now() > m_deadline;
    if (m_runPending)
    {
        const CLoaderEngine::Snapshot snapshot = m_engine.GetSnapshot();
        if (snapshot.command == CMD_RUN && snapshot.attemptsLeft == 0)
        {
            m_runPending = false;
            FinishStep(FlashStepKind::Run, FlashOutcome::Ok);
            End(m_passOutcome);
        }
        else if (late)
        {
            m_runPending = false;
            Fail(FlashStepKind::Run, FlashOutcome::NoAnswer, {}, "the command could not be sent");
        }
        return;
    }
    if (m_awaited == CMD_PROGRAM)
    {
        // Each answered chunk moves the line count on: a run that advances is alive, so its
        // bound starts again.
        uint32_t done = 0;
        uint32_t total = 0;
        m_engine.QueryProgress(done, total);
        if (done != m_lastDone)
        {
            m_lastDone = done;
            RestartBound();
            m_observer.OnProgress(FlashStepKind::Program, done, total);
            return;
        }
    }
    if (!m_policy.boundWaits || m_awaited == 0 || !late)
        return;
    m_awaited = 0;
    if (m_search)
    {
        OnLocateAnswer(std::nullopt);
        return;
    }
    Fail(m_step, FlashOutcome::NoAnswer, LogText::NoResponse,
         "no report from the loader within its attempts and time-outs");
}

void CFlashSequence::FinishStep(FlashStepKind step, FlashOutcome outcome, const std::string& reason,
                                bool reasonLogged)
{
    m_observer.OnStepFinished({step, outcome, reason, reasonLogged});
}

void CFlashSequence::Fail(FlashStepKind step, FlashOutcome outcome, const std::string& line,
                          const std::string& reason, bool reasonLogged)
{
    m_step = step;
    if (!line.empty())
        m_observer.OnLog(line, true);
    if (reasonLogged)
        m_observer.OnLog(reason, true);
    FinishStep(step, outcome, reason, reasonLogged);
    // A verified board is never erased again, whatever became of the run command.
    if (outcome == FlashOutcome::NoAnswer && !m_verify.verified && Retries())
    {
        RetryPass();
        return;
    }
    SayWhatTheBoardHolds(step);
    End(outcome);
}

void CFlashSequence::SayWhatTheBoardHolds(FlashStepKind step)
{
    if (step != FlashStepKind::Erase && step != FlashStepKind::Program)
        return;
    // Without an answer to the erase or to any chunk the board may not have heard anything.
    const bool changed =
        m_eraseAnswered || (step == FlashStepKind::Program && m_engine.ProgrammedDataBytes() > 0);
    m_observer.OnLog(changed ? kIncompleteApplication : kMaybeIncompleteApplication, true);
}

void CFlashSequence::End(FlashOutcome outcome)
{
    m_busy = false;
    m_runPending = false;
    m_search.reset();
    m_outcome = outcome;
    m_observer.OnFinished({m_operation, outcome, m_step, m_lastAnswered});
}

void CFlashSequence::Abandon()
{
    if (m_awaited == CMD_ERASE || m_awaited == CMD_PROGRAM)
        SayWhatTheBoardHolds(StepOfCommand(m_awaited));
    m_awaited = 0;
    m_busy = false;
    m_runPending = false;
    m_search.reset();
}
