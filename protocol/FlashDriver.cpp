#include "protocol/FlashDriver.h"

namespace
{
// How long one wait on the event queue lasts before the sequence looks at the clock, the
// progress and the stop check again.
constexpr std::chrono::milliseconds kPollSlice{50};
} // namespace

CFlashDriver::CFlashDriver(CLoaderEngine& engine, IFlashObserver& observer)
    : m_engine(engine), m_sequence(engine, observer)
{
}

CFlashDriver::~CFlashDriver()
{
    Close();
}

void CFlashDriver::SetAttempts(uint16_t attempts)
{
    FlashPolicy policy = m_sequence.Policy();
    policy.attempts = attempts;
    m_sequence.SetPolicy(policy);
}

void CFlashDriver::SetRetries(unsigned retries)
{
    FlashPolicy policy = m_sequence.Policy();
    policy.retries = retries;
    m_sequence.SetPolicy(policy);
}

void CFlashDriver::SetLocateDifferences(bool locate)
{
    FlashPolicy policy = m_sequence.Policy();
    policy.locateDifferences = locate;
    m_sequence.SetPolicy(policy);
}

FlashOutcome CFlashDriver::Open(std::unique_ptr<IByteLink> link)
{
    Close();
    m_linkOpen = m_engine.OpenLink(std::move(link));
    if (!m_linkOpen)
        return FlashOutcome::LinkNotOpened;
    m_queue.Clear();
    m_engine.StartWorker(&m_queue);
    return FlashOutcome::Ok;
}

void CFlashDriver::Close()
{
    // The worker goes first: a link is closed only while none runs.
    m_engine.StopWorker();
    if (m_linkOpen)
        m_engine.CloseLink();
    m_linkOpen = false;
}

FlashOutcome CFlashDriver::Drive(FlashOperation operation, std::optional<StepTiming> timing)
{
    m_sequence.Start(operation, timing);
    while (m_sequence.Busy())
    {
        m_sequence.OnTick();
        if (!m_sequence.Busy())
            break;
        if (const std::optional<LoaderEvent> event = m_queue.Wait(kPollSlice))
            m_sequence.OnEvent(*event);
    }
    return m_sequence.Outcome();
}

FlashOutcome CFlashDriver::Version(const StepTiming& timing)
{
    return Drive(FlashOperation::Version, timing);
}

FlashOutcome CFlashDriver::Erase()
{
    return Drive(FlashOperation::Erase);
}

FlashOutcome CFlashDriver::Program(const StepTiming& timing)
{
    return Drive(FlashOperation::Program, timing);
}

FlashOutcome CFlashDriver::Verify(VerifyResult& result)
{
    const FlashOutcome outcome = Drive(FlashOperation::Verify);
    result = m_sequence.LastVerify();
    return outcome;
}

FlashOutcome CFlashDriver::Run()
{
    return Drive(FlashOperation::Run);
}

FlashOutcome CFlashDriver::Flash(bool runAnyway, VerifyResult& result)
{
    FlashPolicy policy = m_sequence.Policy();
    policy.runAnyway = runAnyway;
    m_sequence.SetPolicy(policy);
    const FlashOutcome outcome = Drive(FlashOperation::Flash);
    result = m_sequence.LastVerify();
    return outcome;
}
