#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hexfile/RecordAddressing.h"
#include "hexfile/WrittenPages.h"

// A simulated resident bootloader: decodes request frames, acts on its own flash window and
// builds answer frames. It does no I/O, so transports, tests and fuzzers drive it alike.

// Largest decoded frame (payload and CRC) the simulator takes; longer frames are dropped.
// The loader's own frames never exceed 1000 bytes on the wire.
constexpr size_t SIM_RX_CAPACITY = 4096;
// Largest answer frame: verify's 3 payload bytes and 2 CRC bytes, all escaped, SOH and EOT.
constexpr size_t SIM_ANSWER_CAPACITY = 16;
constexpr uint64_t SIM_NS_PER_SECOND = 1000000000ull;

struct SimOptions
{
    uint8_t versionMajor = 1;
    uint8_t versionMinor = 0;
    uint32_t seed = 1;
    double dropRequest = 0; // request lost before it is processed
    double dropAnswer = 0;  // processed, answer lost
    double corrupt = 0;     // one byte of the answer frame changed
    double duplicate = 0;   // answer sent twice
    uint32_t delayMs = 0;   // per processed request
    uint32_t eraseMs = 0;   // extra for an erase
    uint32_t baud = 0;      // 0: no wire-time emulation
    uint32_t stuckByte = 0; // device address of a cell that never leaves 0xFF; 0: none
    uint32_t muteCode = 0;  // requests of this command are never answered; 0: none

    // The first so many verify requests are answered with a wrong CRC.
    uint32_t failVerifies = 0;
};

enum class SimEventKind
{
    Request,  // a frame with a good CRC (answered, ignored or dropped: see the fields)
    BadCrc,   // a frame whose CRC did not match (or too short to hold a code)
    Overlong, // a frame longer than SIM_RX_CAPACITY decoded bytes
};

// One event per frame that ended (EOT seen). Pointers are valid during the callback only.
struct SimEvent
{
    SimEventKind kind = SimEventKind::Request;
    uint8_t code = 0;                // request code (payload byte 0)
    uint32_t payloadLength = 0;      // decoded payload bytes, without CRC
    uint32_t requestWireBytes = 0;   // the frame's bytes on the wire, SOH to EOT
    bool dropped = false;            // request lost by fault injection: not processed
    bool processed = false;          // the command was carried out
    const uint8_t* answer = nullptr; // answer frame (possibly corrupted), or null
    uint16_t answerLength = 0;
    uint8_t answerCopies = 0; // 0 (none or lost), 1, or 2 (duplicated)
    bool corrupted = false;
    uint64_t delayNs = 0;      // earliest send, after the request's last byte arrived
    uint64_t answerWireNs = 0; // wire time of one answer copy (spacing of duplicates)
    bool verified = false;     // a verify was processed (time to dump the flash)
    bool runRequested = false; // the application was started
    std::string text;          // one log line, without line end
};

using SimEventSink = std::function<void(const SimEvent&)>;

struct SimCounters
{
    uint64_t bytesIn = 0;
    uint64_t framesGood = 0;
    uint64_t framesBad = 0;
    uint64_t framesOverlong = 0;
    uint64_t requestsDropped = 0;
    uint64_t requestsIgnored = 0; // unknown code or short payload: no answer
    uint64_t versionRequests = 0;
    uint64_t eraseRequests = 0;
    uint64_t programFrames = 0;
    uint64_t programResends = 0; // byte-identical program frames applied again
    uint64_t verifyRequests = 0;
    uint64_t runRequests = 0;
    uint64_t answersDropped = 0;
    uint64_t answersCorrupted = 0;
    uint64_t answersDuplicated = 0;
    uint64_t answerFramesOut = 0; // copies handed to the transport
};

// The simulator's flash window, FLASH_IMAGE_SIZE bytes that read 0xFF where nothing was
// programmed. Buffers are recycled between simulators and erased only where they were
// written, so a simulator (and its erase command) costs what was programmed, not 5 MiB.
class CSimFlash
{
public:
    CSimFlash();
    ~CSimFlash();
    CSimFlash(const CSimFlash& other);
    CSimFlash& operator=(const CSimFlash& other);
    CSimFlash(CSimFlash&& other) noexcept;
    CSimFlash& operator=(CSimFlash&& other) noexcept;

    const uint8_t* Data() const { return m_data; }
    // For writing by hand: the whole window counts as written from then on.
    uint8_t* MutableData();
    // Window offsets [offset, offset + count), inside the window.
    void Write(uint32_t offset, const uint8_t* bytes, uint32_t count);
    void Erase();
    // SimCrc16Update continued over window offsets [begin, end). Pages never written are
    // folded in as runs of 0xFF, so a verify costs what was programmed, not the range's size.
    uint16_t CrcUpdate(uint16_t crc, uint32_t begin, uint32_t end) const;

private:
    void Release();

    uint8_t* m_data = nullptr;
    CWrittenPages m_written;
};

class CBootSim
{
public:
    explicit CBootSim(const SimOptions& options = SimOptions());

    // Decodes `n` bytes as they arrived; calls `sink` once for every frame that ends in them,
    // in order. Frames may be split across calls and several may share one call.
    void Feed(const uint8_t* bytes, size_t n, const SimEventSink& sink);

    const uint8_t* Flash() const { return m_flash.Data(); }
    uint8_t* MutableFlash() { return m_flash.MutableData(); }
    const SimCounters& Counters() const { return m_counters; }
    const CRecordAddressing& Addressing() const { return m_addressing; }
    const SimOptions& Options() const { return m_options; }

    // CRC-16/XMODEM of device addresses [start, start + length) of this flash; bytes outside
    // the window (also beyond the 32-bit address space, which does not wrap) read as 0xFF.
    uint16_t FlashCrc(uint32_t start, uint32_t length) const;

private:
    void EndOfFrame(const SimEventSink& sink);
    void HandleRequest(SimEvent& event);
    void ApplyProgram(const uint8_t* records, uint32_t length, SimEvent& event);
    void SetAnswer(const uint8_t* payload, uint16_t n);
    bool Chance(uint32_t draw, double probability) const;

    SimOptions m_options;
    std::mt19937 m_rng;
    CSimFlash m_flash;

    // Decoder
    uint8_t m_rx[SIM_RX_CAPACITY] = {};
    size_t m_rxLength = 0;
    uint32_t m_rxWireBytes = 0;
    bool m_inFrame = false;
    bool m_escape = false;
    bool m_overlong = false;

    // Program state: the address state survives frames; the last program frame and the state
    // it was first applied with make a resend land where the original did.
    CRecordAddressing m_addressing;
    CRecordAddressing m_addressingBeforeLast;
    std::vector<uint8_t> m_lastProgram;
    bool m_haveLastProgram = false;

    uint8_t m_answer[SIM_ANSWER_CAPACITY] = {};
    uint16_t m_answerLength = 0;

    SimCounters m_counters;
};

// Sim-side CRC-16/XMODEM, continuing from `crc` (independent of the loader's routine).
uint16_t SimCrc16Update(uint16_t crc, const uint8_t* data, size_t n);
// The same CRC continued over `count` bytes of 0xFF, one step per set bit of `count`.
uint16_t SimCrc16FfRun(uint16_t crc, uint64_t count);

// Encodes payload[0..n) as a frame (SOH, escaped payload and CRC low/high, EOT) into `frame`.
// Returns the frame length, or 0 when it does not fit `capacity`.
size_t SimEncodeFrame(const uint8_t* payload, size_t n, uint8_t* frame, size_t capacity);
