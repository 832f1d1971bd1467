#pragma once
#include <cstdint>
#include <string>

// Why a file may not be flashed as it stands. The fault on the earliest line is the one
// reported; on one line, the first in this order.
enum class HexFault
{
    None,
    DamagedRecord,  // a record behind a stray character (a byte-order mark mid-file, a
                    // no-break space, a control character): read as text, its address or data
                    // would be lost without a word
    LineTooLong,    // a record line longer than the program step reads in one piece
    EmptyRecord,    // a colon with nothing after it
    NotHexPairs,    // an odd number of digits, or a character that is not a hex digit
    LengthMismatch, // the line holds more or fewer bytes than its byte count says
    UnknownType,    // a record type Intel HEX does not have (above 5): its meaning is a guess
    AfterEndOfFile, // a record after the end-of-file record (two files joined, a stray tail)
    BadChecksum,    // well formed, but its bytes do not sum to 0
    OutsideWindow,  // data sent to the device that no verify covers: outside the flash window
                    // (wholly or in part, its uncached alias too) and below the boot region
    Overlap,        // other bytes where an earlier record put its own: flash cannot take both
    NoEndOfFile,    // no end-of-file record: the file may have been cut short
    NoDataInWindow, // no data record lands in the flash window: nothing could be verified
};

// What reading a hex file finds: its text as the one read saw it, then the records as the image
// build places them, so the figures and the verify range always agree.
struct HexFileReport
{
    uint32_t lines = 0;
    uint32_t blankLines = 0;     // empty, or blanks only
    uint32_t nonRecordLines = 0; // neither blank nor a record; skipped when flashing
    uint32_t records = 0;        // record lines (':' after blanks, if any)
    // What editors add, left out by every read.
    bool byteOrderMark = false;
    uint32_t indentedRecords = 0; // blanks before the colon
    uint32_t firstIndentedLine = 0;
    uint32_t trailingBlankRecords = 0; // blanks or a carriage return after the last digit
    uint32_t firstTrailingBlankLine = 0;
    uint32_t byType[7] = {}; // types 0..5, then every other type
    uint32_t malformed = 0;  // record lines the loader cannot send as they stand
    uint32_t badChecksums = 0;
    uint32_t firstBadChecksumLine = 0;
    HexFault firstMalformed = HexFault::None;
    uint32_t firstMalformedLine = 0;
    uint32_t firstMalformedCharacters = 0; // the whole line's length, for LineTooLong
    std::string firstDamagedStray;         // DamagedRecord: what stands before the colon
    uint32_t firstUnknownType = 0;         // UnknownType: the type

    uint32_t endOfFileLine = 0;       // the first end-of-file record; 0: none
    uint32_t firstAfterEndOfFile = 0; // the first record line after it; 0: none
    uint32_t lastLine = 0;            // the file's last line, for a file cut short

    uint64_t dataBytes = 0; // the byte counts of every data record: what the program step sends
    uint32_t placedRecords = 0;
    uint64_t placedBytes = 0;
    uint32_t clippedRecords = 0; // in part outside the window: that part is sent, not verified
    uint32_t outsideWindow = 0;  // with data wholly outside the window, below the boot region
    uint32_t bootRegion = 0;     // sent to the device, which ignores the boot region
    uint32_t truncated = 0;      // data records shorter than their byte count
    // The first data record wholly or in part outside the window (and below the boot region).
    uint32_t firstOutsideLine = 0;
    uint32_t firstOutsideAddress = 0; // its device address, top bit set
    uint32_t firstOutsideBytes = 0;
    bool firstOutsidePartly = false; // clipped: some of its bytes lie inside

    // The first byte that two records set differently: the later line, the earlier one, where.
    uint32_t firstOverlapLine = 0;
    uint32_t firstOverlapEarlierLine = 0;
    uint32_t firstOverlapAddress = 0;

    // Data records the device is sent and no verify covers, wholly or in part.
    uint32_t UnverifiedRecords() const { return outsideWindow + clippedRecords; }

    bool verifyValid = false;
    uint32_t verifyStart = 0;
    uint32_t verifyLength = 0;
    uint16_t verifyCrc = 0;
};

struct HexRefusal
{
    HexFault fault = HexFault::None;
    uint32_t line = 0;       // 0 when the fault is the whole file's
    uint32_t characters = 0; // LineTooLong: the line's
    uint32_t address = 0;    // OutsideWindow: the record's device address, byte count, and
    uint32_t bytes = 0;      // whether some of it lies inside; Overlap: the byte's address;
                             // UnknownType: the type
    bool partly = false;
    uint32_t otherLine = 0; // AfterEndOfFile: the end-of-file record's; Overlap: the earlier
                            // record's; NoEndOfFile: the last line
    std::string stray;      // DamagedRecord: what stands before the colon
};

// The faults --force lets through: the operator flashes such a file on purpose.
inline bool ForceLetsThrough(HexFault fault)
{
    return fault == HexFault::BadChecksum || fault == HexFault::OutsideWindow ||
           fault == HexFault::NoEndOfFile;
}
