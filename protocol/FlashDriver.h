#pragma once
#include "protocol/FlashSequence.h"

#include <memory>

// The command line's way of driving the flash sequence: each operation to its end, blocking on
// the engine's events with each wait bounded by the step's attempts and time-outs.
class CFlashDriver
{
public:
    CFlashDriver(CLoaderEngine& engine, IFlashObserver& observer);
    ~CFlashDriver(); // stops the worker and closes the link
    CFlashDriver(const CFlashDriver&) = delete;
    CFlashDriver& operator=(const CFlashDriver&) = delete;

    CFlashSequence& Sequence() { return m_sequence; }
    void SetAttempts(uint16_t attempts);
    void SetRetries(unsigned retries);
    void SetLocateDifferences(bool locate);
    void SetStopCheck(std::function<bool()> stopRequested)
    {
        m_sequence.SetStopCheck(std::move(stopRequested));
    }

    // Gives the engine `link`, opens it and starts the worker. LinkNotOpened when it did not
    // open (the link has told the operator why; the engine's view of the link says more).
    FlashOutcome Open(std::unique_ptr<IByteLink> link);
    void Close();

    FlashOutcome Version(const StepTiming& timing = FlashStep::VersionAfterOpen);
    FlashOutcome Erase();
    FlashOutcome Program(const StepTiming& timing = FlashStep::ProgramButton);
    FlashOutcome Verify(VerifyResult& result);
    FlashOutcome Run();
    // Erase, program, verify; then run when verified, or also after a failed comparison when
    // `runAnyway`.
    FlashOutcome Flash(bool runAnyway, VerifyResult& result);

    unsigned PassesUsed() const { return m_sequence.PassesUsed(); }
    const std::string& FirmwareVersion() const { return m_sequence.FirmwareVersion(); }
    const StepTiming& LastTiming() const { return m_sequence.LastTiming(); }

private:
    FlashOutcome Drive(FlashOperation operation, std::optional<StepTiming> timing = std::nullopt);

    CLoaderEngine& m_engine;
    CFlashSequence m_sequence;
    CLoaderEventQueue m_queue;
    bool m_linkOpen = false;
};
