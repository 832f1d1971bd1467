#pragma once
#include "hexfile/HexSource.h"

#include <cstdint>
#include <string>

// Why a file may not be flashed as it stands. The order is the order of the checks.
enum class HexFault
{
    None,
    LineTooLong,    // a record line longer than the program step reads in one piece
    EmptyRecord,    // a colon with nothing after it
    NotHexPairs,    // an odd number of digits, or a character that is not a hex digit
    LengthMismatch, // the line holds more or fewer bytes than its byte count says
    BadChecksum,    // well formed, but its bytes do not sum to 0
    NoDataInWindow, // no data record lands in the flash window: nothing could be verified
};

// What one walk of a hex file finds: the same walk the image build makes, so the figures and
// the verify range always agree.
struct HexFileReport
{
    uint32_t lines = 0;
    uint32_t blankLines = 0;
    uint32_t nonRecordLines = 0; // not blank, not starting with ':'; skipped when flashing
    uint32_t records = 0;        // lines starting with ':'
    uint32_t byType[7] = {};     // types 0..5, then every other type
    uint32_t malformed = 0;      // record lines the loader cannot send as they stand
    uint32_t badChecksums = 0;
    uint32_t firstBadChecksumLine = 0;
    HexFault firstMalformed = HexFault::None;
    uint32_t firstMalformedLine = 0;
    uint32_t firstMalformedCharacters = 0; // the whole line's length, for LineTooLong

    uint64_t dataBytes = 0; // the byte counts of every data record: what the program step sends
    uint32_t placedRecords = 0;
    uint64_t placedBytes = 0;
    uint32_t clippedRecords = 0;
    uint32_t outsideWindow = 0; // sent to the device, not verifiable: below or above the window
    uint32_t bootRegion = 0;    // sent to the device, not verifiable: the boot region
    uint32_t truncated = 0;     // data records shorter than their byte count

    bool verifyValid = false;
    uint32_t verifyStart = 0;
    uint32_t verifyLength = 0;
    uint16_t verifyCrc = 0;
};

// Walks the whole loaded file while building the flash image. False when no file is loaded.
bool ScanHexFile(CHexSource& source, HexFileReport& report);

struct HexRefusal
{
    HexFault fault = HexFault::None;
    uint32_t line = 0; // 0 when the fault is the whole file's
    uint32_t characters = 0;
};

// The first reason the file may not be flashed; fault None when it may. Bad checksums count
// unless `allowBadChecksums` (a user who flashes such a file on purpose).
HexRefusal FirstRefusal(const HexFileReport& report, bool allowBadChecksums);
// One line for the operator: "line 7: bad record checksum", or the whole file's reason.
std::string DescribeRefusal(const HexRefusal& refusal);
