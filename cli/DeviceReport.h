#pragma once
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include <cstdint>
#include <string>

// `list`: present USB HID devices, then the serial ports. Returns the exit status.
int ListDevices(const FlashOptions& options, CFlashOutput& output);

// What `info` finds in a hex file, without a device.
struct HexFileReport
{
    uint32_t lines = 0;
    uint32_t blankLines = 0;
    uint32_t nonRecordLines = 0; // not blank, not starting with ':'
    uint32_t records = 0;        // lines starting with ':' and something after it
    uint32_t byType[7] = {};     // types 0..5, then every other type
    uint32_t malformed = 0;      // odd digit count, non-hex characters, or fewer than 5 bytes
    uint32_t badChecksums = 0;
    uint32_t firstBadChecksumLine = 0;

    uint32_t buildEndLine = 0; // 0: the image build reads the whole file
    std::string buildEndReason;
    uint32_t dataAfterBuildEnd = 0; // data records the image (and so verification) never sees

    uint32_t placedRecords = 0;
    uint64_t placedBytes = 0;
    uint32_t clippedRecords = 0;
    uint32_t outsideWindow = 0;
    uint32_t bootRegion = 0;
    uint32_t truncated = 0;

    bool verifyValid = false;
    uint32_t verifyStart = 0;
    uint32_t verifyLength = 0;
    uint16_t verifyCrc = 0;
};

// Fills `report` from `path`. False (with `error`) when the file cannot be read.
bool AnalyseHexFile(const std::string& path, HexFileReport& report, std::string& error);
// `info FILE`. Returns the exit status.
int ReportHexFile(const FlashOptions& options, CFlashOutput& output);
