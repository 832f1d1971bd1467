/*
 * Builds the operator's text for an unanswered step and maps a command byte back to its step. Both
 * functions work from their arguments alone.
 */
#include "protocol/FailureLines.h"

#include "common/Commands.h"

std::string NoAnswerLine(FlashStepKind step, const std::string& where, const StepTiming& timing,
                         LinkGone gone, uint16_t udpPort)
{
    std::string line = std::string(StepName(step)) + ": no answer from " + where + " after " +
                       std::to_string(timing.attempts) + (timing.attempts == 1 ? " attempt" : " attempts") +
                       " of " + std::to_string(timing.timeoutMs) + " ms";
    // Any other LinkGone value adds nothing, so the line ends at the time-out.
    if (gone == LinkGone::Refused)
        line +=
            ": the host refused the requests (nothing listens on UDP port " + std::to_string(udpPort) + ")";
    else if (gone == LinkGone::HungUp)
        line += ": the other end of the line hung up";
    return line;
}

FlashStepKind StepOfCommand(uint8_t code)
{
    switch (code)
    {
    case CMD_ERASE:
        return FlashStepKind::Erase;
    case CMD_PROGRAM:
        return FlashStepKind::Program;
    case CMD_VERIFY:
        return FlashStepKind::Verify;
    case CMD_RUN:
        return FlashStepKind::Run;
    // CMD_GET_VERSION has no case of its own and lands here, as does any unknown code.
    default:
        return FlashStepKind::Version;
    }
}
