#pragma once
#include "links/ByteLink.h"
#include "protocol/FlashSequence.h"
#include "protocol/FlashSteps.h"

#include <cstdint>
#include <string>

// What the front ends tell the operator about a failure beyond the fixed log line, so the
// window and the command line say it in the same words.

// After a failed or interrupted erase or program: what the board holds now, and the way out.
inline constexpr const char* kIncompleteApplication =
    "The application on the board is incomplete; the board stays in its bootloader, and flashing "
    "again recovers it";
// The same when neither the erase nor any chunk was answered: the board may not have heard it.
inline constexpr const char* kMaybeIncompleteApplication =
    "The application on the board may be incomplete; the board stays in its bootloader, and "
    "flashing again recovers it";

// "erase: no answer from 127.0.0.1:6234 after 3 attempts of 5000 ms", followed by what the link
// saw of the other end when it can tell (`udpPort` names the port a refusal came from).
std::string NoAnswerLine(FlashStepKind step, const std::string& where, const StepTiming& timing,
                         LinkGone gone, uint16_t udpPort);

// The step that sends command `code` (CMD_GET_VERSION to CMD_RUN).
FlashStepKind StepOfCommand(uint8_t code);
