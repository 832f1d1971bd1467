#pragma once
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"
#include <optional>
#include <string>

// Runs one device command (version, erase, program, verify, run, flash) through the engine:
// opens the link, asks the bootloader version, then drives each step with the window's
// attempts and time-outs. Every wait is bounded; returns the exit status.
class CFlashRunner
{
public:
    CFlashRunner(const FlashOptions& options, CFlashOutput& output);
    ~CFlashRunner();
    CFlashRunner(const CFlashRunner&) = delete;
    CFlashRunner& operator=(const CFlashRunner&) = delete;

    int Run();

private:
    enum class Outcome
    {
        Answered,
        NoResponse,
        DeviceLost,
        Interrupted,
        Stalled, // the engine reported nothing within the bound
    };
    struct Answer
    {
        Outcome outcome = Outcome::Stalled;
        LoaderResponse response;
        std::string devicePath;
    };

    bool LoadFile(int& exitCode);
    bool OpenLink(int& exitCode);
    void ExplainOpenFailure();
    // Waits for the answer to `code`, its exhausted attempts, a removed device or a stop signal.
    Answer Await(uint8_t code, uint16_t attempts, uint16_t timeoutMs);
    // Logs why a step ended without its answer; returns the exit status.
    int StepFailed(const Answer& answer, const char* step);

    int StepVersion();
    int StepErase();
    int StepProgram(uint16_t timeoutMs);
    int StepVerify(bool& verified);
    int StepRun();

    int Finish(int exitCode, const std::string& status);
    void Problem(const std::string& message);

    const FlashOptions& m_options;
    CFlashOutput& m_output;
    CLoaderEngine m_engine;
    CLoaderEventQueue m_queue;
    bool m_linkOpen = false;

    // Facts for the JSON result.
    std::string m_lastProblem;
    std::string m_status = "failed";
    std::string m_firmwareVersion;
    std::optional<bool> m_verified;
    uint16_t m_deviceCrc = 0;
    uint16_t m_imageCrc = 0;
    HexFileReport m_fileReport; // the file as the program step and the verify see it
};
