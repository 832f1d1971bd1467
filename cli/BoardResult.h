#pragma once
// What the runner of a board and the record file both speak of, apart from either: how a board's
// run ended.
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "protocol/FlashSequence.h"

#include <string>

// How one board's run ended, for the summary and the record.
struct BoardResult
{
    bool finished = false; // false until a run of the board has ended
    int exitCode = EXIT_OK;
    FlashOutcome outcome = FlashOutcome::Ok; // named by OutcomeName in every output
    bool linkOpened = false;
    std::string openedAt;     // the USB device path, serial device or UDP address opened; "" before
    std::string serialNumber; // the opened USB device's, when it has one
    std::string version;      // the bootloader's, "" when it never answered
    VerifyResult verify;
    unsigned passes = 0;            // erase-program-verify passes made
    bool fileOnDiskDiffers = false; // flashed what was read, though the file has changed since
    double elapsedSeconds = 0;
};

// The exit status of a run that ended with `outcome`.
int ExitStatusOf(FlashOutcome outcome);

// Where a failed verify was found to differ, when it was looked for: "differs" (the runs as
// "0x9D001000-0x9D0013FF", separated by spaces), "differing_pages" and "differs_cut_short".
void AddDifferingPages(CJsonLine& json, const VerifyResult& verify);
