#pragma once
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "protocol/FlashSequence.h"
#include "protocol/LoaderEngine.h"
#include <string>

// Runs one device command (version, erase, program, verify, run, flash): checks the file,
// opens the link, then drives the core flash sequence and prints what it observes. Every wait
// is bounded; Run returns the exit status.
class CFlashRunner final : private IFlashObserver
{
public:
    CFlashRunner(const FlashOptions& options, CFlashOutput& output);
    ~CFlashRunner();
    CFlashRunner(const CFlashRunner&) = delete;
    CFlashRunner& operator=(const CFlashRunner&) = delete;

    int Run();

private:
    void OnLog(const std::string& text, bool failure) override;
    void OnStepStarted(FlashStepKind step) override;
    void OnProgress(FlashStepKind step, uint32_t done, uint32_t total) override;
    void OnStepFinished(FlashStepKind step, FlashOutcome outcome, const std::string& reason) override;

    bool LoadFile(int& exitCode);
    bool OpenLink(int& exitCode);
    void ExplainOpenFailure();
    int RunCommand();

    int Finish(int exitCode, const std::string& status);
    void Problem(const std::string& message);

    const FlashOptions& m_options;
    CFlashOutput& m_output;
    CLoaderEngine m_engine;
    CFlashSequence m_sequence{m_engine, *this};

    // Facts for the JSON result.
    std::string m_lastProblem;
    std::string m_status = "failed";
    VerifyResult m_verify;
    HexFileReport m_fileReport; // the file as the program step and the verify see it
};
