#pragma once
#include "common/Commands.h"
#include "protocol/LoaderSink.h"

#include <cstdint>
#include <optional>

// Attempts and time-out of one command as a step sends it.
struct StepTiming
{
    uint8_t command;
    uint16_t attempts;
    uint16_t timeoutMs;
    bool operator==(const StepTiming&) const = default;
};

// Every step's attempts and time-out, for the window and the command line alike.
namespace FlashStep
{
inline constexpr StepTiming VersionAfterOpen{CMD_GET_VERSION, 30, 200};
inline constexpr StepTiming VersionButton{CMD_GET_VERSION, 50, 200};
inline constexpr StepTiming Erase{CMD_ERASE, 3, 5000};
inline constexpr StepTiming ProgramButton{CMD_PROGRAM, 3, 5000};
inline constexpr StepTiming ProgramInSequence{CMD_PROGRAM, 3, 500};
inline constexpr StepTiming Verify{CMD_VERIFY, 3, 5000};
inline constexpr StepTiming Run{CMD_RUN, 1, 10};
} // namespace FlashStep

// Erase-program-verify as one chain for every front end: it starts with FlashChainStart, and
// each answered step is followed by the step returned here (none: the chain has ended). After
// the verify comes the run when the flash verified, or also when it did not and the front end
// runs anyway.
inline constexpr StepTiming FlashChainStart = FlashStep::Erase;
inline std::optional<StepTiming> NextFlashStep(uint8_t answered, bool verified, bool runAnyway)
{
    switch (answered)
    {
    case CMD_ERASE:
        return FlashStep::ProgramInSequence;
    case CMD_PROGRAM:
        return FlashStep::Verify;
    case CMD_VERIFY:
        if (verified || runAnyway)
            return FlashStep::Run;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The verify verdict: the CRC in the device's answer against the image's. An answer too short
// to carry a CRC, and an image without data in the window, prove nothing: neither passes.
inline bool VerifyPasses(const LoaderResponse& answer, bool imageValid, uint16_t imageCrc)
{
    if (answer.code != CMD_VERIFY || answer.dataLength < 2 || !imageValid)
        return false;
    return uint16_t(answer.data[0] | (answer.data[1] << 8)) == imageCrc;
}

// The device's CRC in a verify answer (0 when it carries none).
inline uint16_t DeviceCrc(const LoaderResponse& answer)
{
    return answer.dataLength < 2 ? 0 : uint16_t(answer.data[0] | (answer.data[1] << 8));
}
