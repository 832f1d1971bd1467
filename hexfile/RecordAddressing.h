#pragma once
#include <cstdint>

// How one decoded Intel HEX record (the bytes after the colon) acts on the flash window.
enum class RecordEffect
{
    Data,          // a data record, placed (possibly clipped) inside the window
    Segment,       // type 2: segment part set, linear part cleared
    Linear,        // type 4: linear part set, segment part cleared
    Other,         // types 1, 3, 5 and all others: both parts cleared
    BootRegion,    // data at or above 0x9FC00000: ignored
    OutsideWindow, // data wholly outside the window: ignored
    Truncated,     // the line delivered fewer bytes than the record needs: ignored, state unchanged
};

// Where a data record lies, and where its in-window part goes.
struct DataPlacement
{
    uint32_t recordAddress = 0; // device address of the record's first byte (top bit set); set
                                // for Data, BootRegion and OutsideWindow
    uint32_t address = 0;       // device address of the first placed byte (top bit set)
    uint32_t imageOffset = 0;   // address - FLASH_IMAGE_BASE
    const uint8_t* data = nullptr;
    uint32_t count = 0;   // bytes placed; may be less than the record's when clipped
    bool clipped = false; // part of the record lay outside the window
};

// Extended segment/linear address state, shared by the image build, the simulated
// bootloader and the file report, so all three place bytes alike.
class CRecordAddressing
{
public:
    void Reset()
    {
        m_segmentPart = 0;
        m_linearPart = 0;
    }
    // Interprets record[0..length). For Data, fills `placement`.
    RecordEffect Apply(const uint8_t* record, uint32_t length, DataPlacement& placement);
    // Device address of a data record (linear + segment + record address, top bit set).
    uint32_t DataAddress(const uint8_t* record) const;

    uint32_t m_segmentPart = 0;
    uint32_t m_linearPart = 0;
};

// True when the record's checksum byte makes the sum of its bytes 0 (mod 256) and its
// length matches its byte count.
bool RecordChecksumOk(const uint8_t* record, uint32_t length);
