/*
 * Plays the device side of the loader protocol in memory. Feed strips the framing from incoming
 * bytes, EndOfFrame checks length and CRC, and HandleRequest carries out the command on the flash
 * window and puts the answer into the event passed to the sink. Decoder, address state and answer
 * buffer persist between calls without a lock, so calls on one simulator must not overlap; the
 * pool of flash windows is shared by the simulators and has its own mutex. Long stretches of 0xFF
 * are folded into a CRC in a few steps, which keeps verifies over mostly empty ranges quick.
 */
#include "sim/BootSim.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/Commands.h"
#include "common/FormatCheck.h"
#include "hexfile/FlashImage.h"

namespace
{
// Code, 32-bit start, 32-bit length and 16-bit CRC: 1 + 4 + 4 + 2.
constexpr uint32_t VERIFY_PAYLOAD_LENGTH = 11;
constexpr uint32_t MIN_RECORD_BYTES = 5; // count, address high/low, type, checksum
constexpr uint32_t NS_PER_MS = 1000000u;

// Entry i is the register after shifting byte i through polynomial 0x1021, high bit first. Entry 1
// starts as 0x0100, reaches 0x8000 after seven shifts and becomes 0x1021 on the eighth.
constexpr std::array<uint16_t, 256> MakeCrcTable()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

// The register's high byte and the new byte together pick the table entry, while the low byte
// moves up.
uint16_t CrcStep(uint16_t crc, uint8_t byte)
{
    return static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ byte) & 0xFF]);
}

// x -> M x ^ c over GF(2)^16; column j of M is the image of bit j.
struct AffineMap
{
    uint16_t columns[16];
    uint16_t constant;

    // XORs the columns of the bits set in x: 0x0005 gives columns[0] ^ columns[2].
    uint16_t Linear(uint16_t x) const
    {
        uint16_t y = 0;
        for (int j = 0; j < 16; ++j)
            if ((x >> j) & 1)
                y ^= columns[j];
        return y;
    }
    uint16_t Apply(uint16_t x) const { return static_cast<uint16_t>(Linear(x) ^ constant); }
};

// this(after(x))
AffineMap Compose(const AffineMap& outer, const AffineMap& inner)
{
    // The linear part of outer distributes over XOR, so it maps inner's columns one by one, and
    // the new constant is what outer makes of inner's constant.
    AffineMap result{};
    for (int j = 0; j < 16; ++j)
        result.columns[j] = outer.Linear(inner.columns[j]);
    result.constant = outer.Apply(inner.constant);
    return result;
}

uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Erased flash windows waiting for their next simulator. Never destroyed, so a simulator that
// outlives static destruction can still hand its window back.
class CFlashPool
{
public:
    // The caller owns the window until Give. A new one is allocated and filled outside the lock,
    // so other simulators are not held up meanwhile.
    uint8_t* Take()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_count > 0)
                return m_free[--m_count];
        }
        // Exactly the window, so AddressSanitizer sees any write past it.
        uint8_t* window = new uint8_t[FLASH_IMAGE_SIZE];
        std::memset(window, 0xFF, FLASH_IMAGE_SIZE);
        return window;
    }
    // `window` must be all 0xFF again.
    void Give(uint8_t* window)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_count < KEPT)
            {
                m_free[m_count++] = window;
                return;
            }
        }
        delete[] window;
    }

private:
    // At most this many idle windows stay allocated; Give frees further ones.
    static constexpr size_t KEPT = 4;
    std::mutex m_mutex;
    uint8_t* m_free[KEPT] = {};
    size_t m_count = 0;
};

CFlashPool& FlashPool()
{
    static CFlashPool* const pool = new CFlashPool;
    return *pool;
}

std::string Format(const char* format, ...) TOVIK_PRINTF_FORMAT(1, 2);
std::string Format(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
} // namespace

uint16_t SimCrc16Update(uint16_t crc, const uint8_t* data, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        crc = CrcStep(crc, data[i]);
    return crc;
}

uint16_t SimCrc16FfRun(uint16_t crc, uint64_t count)
{
    // Small runs are cheaper byte by byte; long ones (an absurd verify length, a window that is
    // mostly erased) apply the one-byte step raised to each power of two in `count`, so no
    // length can make a verify take long.
    if (count < 64)
    {
        for (uint64_t i = 0; i < count; ++i)
            crc = CrcStep(crc, 0xFF);
        return crc;
    }
    // One step with 0xFF is affine in the register: stepping 0 gives the constant, and stepping a
    // single bit and removing the constant gives that bit's column. Composing each map with itself
    // makes powers[k] stand for 2^k steps. A count of 100 is 64 + 32 + 4, so the loop below
    // applies powers 2, 5 and 6 instead of a hundred steps.
    static const std::array<AffineMap, 64> powers = []
    {
        std::array<AffineMap, 64> maps{};
        maps[0].constant = CrcStep(0, 0xFF);
        for (int j = 0; j < 16; ++j)
            maps[0].columns[j] =
                static_cast<uint16_t>(CrcStep(static_cast<uint16_t>(1u << j), 0xFF) ^ maps[0].constant);
        for (size_t k = 1; k < maps.size(); ++k)
            maps[k] = Compose(maps[k - 1], maps[k - 1]);
        return maps;
    }();
    // Powers of one map commute, so the order of the steps does not matter.
    for (size_t k = 0; count != 0; ++k, count >>= 1)
        if (count & 1)
            crc = powers[k].Apply(crc);
    return crc;
}

// The CRC covers the payload before escaping. Its two bytes go low first and are escaped like
// data, since either may equal a control byte.
size_t SimEncodeFrame(const uint8_t* payload, size_t n, uint8_t* frame, size_t capacity)
{
    const uint16_t crc = SimCrc16Update(0, payload, n);
    size_t length = 0;
    // Keeps counting past capacity without storing, so the final length tells whether the frame
    // fitted.
    auto put = [&](uint8_t byte)
    {
        if (length < capacity)
            frame[length] = byte;
        ++length;
    };
    auto putEscaped = [&](uint8_t byte)
    {
        if (byte == SOH || byte == EOT || byte == DLE)
            put(DLE);
        put(byte);
    };
    put(SOH);
    for (size_t i = 0; i < n; ++i)
        putEscaped(payload[i]);
    putEscaped(static_cast<uint8_t>(crc & 0xFF));
    putEscaped(static_cast<uint8_t>(crc >> 8));
    put(EOT);
    return length <= capacity ? length : 0;
}

CSimFlash::CSimFlash() : m_data(FlashPool().Take())
{
    m_written.Clear(); // a pooled window is all 0xFF
}

CSimFlash::~CSimFlash()
{
    Release();
}

CSimFlash::CSimFlash(const CSimFlash& other) : CSimFlash()
{
    *this = other;
}

CSimFlash& CSimFlash::operator=(const CSimFlash& other)
{
    if (this == &other)
        return *this;
    if (m_data == nullptr)
        m_data = FlashPool().Take();
    // Old content must go first: only the other's written runs are copied, so leftovers elsewhere
    // would survive. After a move the marks may be stale, but then they erase a fresh window that
    // is 0xFF already.
    m_written.Erase(m_data);
    if (other.m_data != nullptr)
    {
        other.m_written.ForEachRun([this, &other](uint32_t offset, uint32_t count)
                                   { std::memcpy(m_data + offset, other.m_data + offset, count); });
        m_written = other.m_written;
    }
    return *this;
}

CSimFlash::CSimFlash(CSimFlash&& other) noexcept : m_data(other.m_data), m_written(other.m_written)
{
    // Null keeps the source's destructor from giving the same window back a second time.
    other.m_data = nullptr;
}

CSimFlash& CSimFlash::operator=(CSimFlash&& other) noexcept
{
    if (this != &other)
    {
        Release();
        m_data = other.m_data;
        m_written = other.m_written;
        other.m_data = nullptr;
    }
    return *this;
}

// Erases the written pages before Give, because the pool hands windows out again without clearing
// them. On a moved-from object it does nothing.
void CSimFlash::Release()
{
    if (m_data == nullptr)
        return;
    m_written.Erase(m_data);
    FlashPool().Give(m_data);
    m_data = nullptr;
}

uint8_t* CSimFlash::MutableData()
{
    // Writes through the raw pointer cannot be tracked, so all pages are marked now; otherwise
    // CrcUpdate would take them for 0xFF and Release would return a window with old data.
    m_written.MarkAll();
    return m_data;
}

void CSimFlash::Write(uint32_t offset, const uint8_t* bytes, uint32_t count)
{
    if (count == 0)
        return;
    std::memcpy(m_data + offset, bytes, count);
    // Without the mark these bytes would be left out of CRCs, copies and erases.
    m_written.Mark(offset, count);
}

void CSimFlash::Erase()
{
    m_written.Erase(m_data);
}

// Relies on ForEachRun giving runs in ascending order; each is clipped to [begin, end) and the
// gaps count as 0xFF. With begin 0, end 0x3000 and one run of 0x1000 bytes at 0x1000, it folds
// 0x1000 bytes of 0xFF, the 0x1000 stored bytes, then 0x1000 more of 0xFF.
uint16_t CSimFlash::CrcUpdate(uint16_t crc, uint32_t begin, uint32_t end) const
{
    uint32_t next = begin;
    m_written.ForEachRun(
        [&](uint32_t offset, uint32_t count)
        {
            const uint32_t from = std::max(offset, next);
            const uint32_t to = std::min(offset + count, end);
            if (from >= to)
                return;
            crc = SimCrc16FfRun(crc, from - next);
            crc = SimCrc16Update(crc, m_data + from, to - from);
            next = to;
        });
    return SimCrc16FfRun(crc, end > next ? end - next : 0);
}

CBootSim::CBootSim(const SimOptions& options) : m_options(options), m_rng(options.seed) {}

// SOH opens a frame, DLE makes the next byte plain data and an unescaped EOT closes the frame. The
// state lives in members, so a frame split even between a DLE and its byte decodes the same.
void CBootSim::Feed(const uint8_t* bytes, size_t n, const SimEventSink& sink)
{
    for (size_t i = 0; i < n; ++i)
    {
        const uint8_t byte = bytes[i];
        ++m_counters.bytesIn;
        if (!m_inFrame)
        {
            // Between frames only an SOH matters; line noise is skipped.
            if (byte == SOH)
            {
                m_inFrame = true;
                m_rxLength = 0;
                m_rxWireBytes = 1;
                m_escape = false;
                m_overlong = false;
            }
            continue;
        }
        // Escapes and control bytes count too, as the baud emulation needs the length on the wire.
        ++m_rxWireBytes;
        if (!m_escape)
        {
            // An unescaped SOH inside a frame starts decoding afresh; the abandoned part raises no
            // event.
            if (byte == SOH)
            {
                m_rxLength = 0;
                m_rxWireBytes = 1;
                m_overlong = false;
                continue;
            }
            if (byte == DLE)
            {
                m_escape = true;
                continue;
            }
            if (byte == EOT)
            {
                m_inFrame = false;
                EndOfFrame(sink);
                continue;
            }
        }
        // Reached by ordinary bytes and by the byte after a DLE, which is stored whatever its
        // value.
        m_escape = false;
        if (m_rxLength < SIM_RX_CAPACITY)
            m_rx[m_rxLength++] = byte;
        else
            m_overlong = true;
    }
}

void CBootSim::EndOfFrame(const SimEventSink& sink)
{
    SimEvent event;
    event.requestWireBytes = m_rxWireBytes;
    // Tested first because m_rx then holds just the beginning of the frame, so a CRC over it would
    // mean nothing.
    if (m_overlong)
    {
        ++m_counters.framesOverlong;
        event.kind = SimEventKind::Overlong;
        event.text = Format("frame longer than %zu bytes dropped", SIM_RX_CAPACITY);
    }
    else if (m_rxLength < 3)
    {
        // Two CRC bytes and no code: nothing to act on, even when the CRC would match.
        ++m_counters.framesBad;
        event.kind = SimEventKind::BadCrc;
        event.text = Format("frame of %zu bytes too short, ignored", m_rxLength);
    }
    else
    {
        const uint32_t payloadLength = static_cast<uint32_t>(m_rxLength - 2);
        const uint16_t expected = SimCrc16Update(0, m_rx, payloadLength);
        // Low byte first, as SimEncodeFrame writes it. Of 5 decoded bytes, 0 to 2 are payload and
        // 3 and 4 the CRC.
        const uint16_t received = static_cast<uint16_t>(m_rx[payloadLength] | (m_rx[payloadLength + 1] << 8));
        if (expected != received)
        {
            ++m_counters.framesBad;
            event.kind = SimEventKind::BadCrc;
            event.code = m_rx[0];
            event.payloadLength = payloadLength;
            event.text = Format("bad CRC (got 0x%04X, want 0x%04X), frame of %u bytes ignored", received,
                                expected, m_rxWireBytes);
        }
        else
        {
            ++m_counters.framesGood;
            event.kind = SimEventKind::Request;
            event.code = m_rx[0];
            event.payloadLength = payloadLength;
            HandleRequest(event);
        }
    }
    m_rxLength = 0;
    if (sink)
        sink(event);
}

// Scales the draw to [0, 1), so probability 1 always hits and 0 never does; 0.25 hits for draws
// below 1073741824.
bool CBootSim::Chance(uint32_t draw, double probability) const
{
    return probability > 0 && double(draw) / 4294967296.0 < probability;
}

void CBootSim::SetAnswer(const uint8_t* payload, uint16_t n)
{
    m_answerLength = static_cast<uint16_t>(SimEncodeFrame(payload, n, m_answer, sizeof m_answer));
}

// Draw 0 decides on losing the request, 1 on losing the answer, 2 on doubling it and 3 on
// corrupting it; 4 and 5 choose the byte and its change. A lost or muted request returns before
// flash, address or resend state is touched.
void CBootSim::HandleRequest(SimEvent& event)
{
    // The same draws for every request, used or not, so one seed gives one sequence of
    // decisions whatever the probabilities and the commands.
    uint32_t draws[6];
    for (uint32_t& draw : draws)
        draw = static_cast<uint32_t>(m_rng());

    if (Chance(draws[0], m_options.dropRequest))
    {
        ++m_counters.requestsDropped;
        event.dropped = true;
        event.text = Format("request code %u lost (injected)", event.code);
        return;
    }

    if (m_options.muteCode != 0 && event.code == m_options.muteCode)
    {
        event.text = Format("request code %u not answered (muted)", event.code);
        return;
    }

    // Stays 0 for a run, which is carried out without an answer frame.
    m_answerLength = 0;
    const uint8_t* payload = m_rx;
    const uint32_t length = event.payloadLength;
    uint64_t extraNs = 0;
    switch (event.code)
    {
    case CMD_GET_VERSION:
    {
        ++m_counters.versionRequests;
        const uint8_t answer[3] = {CMD_GET_VERSION, m_options.versionMajor, m_options.versionMinor};
        SetAnswer(answer, sizeof answer);
        event.processed = true;
        event.text = Format("version: %u.%u", m_options.versionMajor, m_options.versionMinor);
        break;
    }
    case CMD_ERASE:
    {
        ++m_counters.eraseRequests;
        m_flash.Erase();
        // A programming session starts afresh after an erase, as the image build does.
        m_addressing.Reset();
        const uint8_t answer[1] = {CMD_ERASE};
        SetAnswer(answer, sizeof answer);
        event.processed = true;
        extraNs = uint64_t(m_options.eraseMs) * NS_PER_MS;
        event.text = "erase: flash window erased";
        break;
    }
    case CMD_PROGRAM:
        if (length < 1 + MIN_RECORD_BYTES)
        {
            ++m_counters.requestsIgnored;
            event.text = Format("program: payload of %u bytes too short, no answer", length);
            return;
        }
        ApplyProgram(payload + 1, length - 1, event);
        {
            // The answer is the same however the records fared; skipped, clipped or truncated ones
            // show in the event text.
            const uint8_t answer[1] = {CMD_PROGRAM};
            SetAnswer(answer, sizeof answer);
        }
        event.processed = true;
        break;
    case CMD_VERIFY:
    {
        if (length < VERIFY_PAYLOAD_LENGTH)
        {
            ++m_counters.requestsIgnored;
            event.text = Format("verify: payload of %u bytes too short, no answer", length);
            return;
        }
        // Counted before the comparison with failVerifies: with 2, requests 1 and 2 get a wrong
        // CRC and the third the real one.
        ++m_counters.verifyRequests;
        const uint32_t start = ReadLe32(payload + 1);
        const uint32_t count = ReadLe32(payload + 5);
        // Used for the log text alone; the answer carries the CRC computed here, match or not.
        const uint16_t loaderCrc = static_cast<uint16_t>(payload[9] | (payload[10] << 8));
        const uint16_t crc = FlashCrc(start, count);
        // Every bit turned: a wrong CRC whatever the flash holds.
        const bool fail = m_counters.verifyRequests <= m_options.failVerifies;
        const uint16_t answered = fail ? static_cast<uint16_t>(~crc) : crc;
        const uint8_t answer[3] = {CMD_VERIFY, static_cast<uint8_t>(answered & 0xFF),
                                   static_cast<uint8_t>(answered >> 8)};
        SetAnswer(answer, sizeof answer);
        event.processed = true;
        event.verified = true;
        event.text = Format("verify: 0x%08X length 0x%X: CRC 0x%04X (loader expects 0x%04X, %s)", start,
                            count, crc, loaderCrc, crc == loaderCrc ? "match" : "MISMATCH");
        if (fail)
            event.text += Format(", answered 0x%04X (failed on purpose)", answered);
        break;
    }
    case CMD_RUN:
        ++m_counters.runRequests;
        event.processed = true;
        event.runRequested = true;
        event.text = "run: application started";
        break;
    default:
        ++m_counters.requestsIgnored;
        event.text = Format("unknown code %u, no answer", event.code);
        return;
    }

    // Only a frame right after it can be a resend of the last program frame.
    if (event.code != CMD_PROGRAM)
    {
        m_haveLastProgram = false;
        m_lastProgram.clear();
    }

    const uint64_t baud = m_options.baud;
    const uint64_t wireBytes = uint64_t(event.requestWireBytes) + m_answerLength;
    event.delayNs = uint64_t(m_options.delayMs) * NS_PER_MS + extraNs;
    if (baud != 0)
    {
        // Ten bit times per byte, request and answer together, rounded up to a whole nanosecond.
        // At 9600 baud, 9 + 9 bytes make 18750000 ns, of which one answer copy takes 9375000.
        event.delayNs += (wireBytes * 10 * SIM_NS_PER_SECOND + baud - 1) / baud;
        event.answerWireNs = (uint64_t(m_answerLength) * 10 * SIM_NS_PER_SECOND + baud - 1) / baud;
    }

    if (m_answerLength == 0)
        return;
    event.answer = m_answer;
    event.answerLength = m_answerLength;
    // The command has already taken effect here. If a program frame is then sent again,
    // ApplyProgram recognises it as a resend.
    if (Chance(draws[1], m_options.dropAnswer))
    {
        ++m_counters.answersDropped;
        event.answerCopies = 0;
        event.text += " [answer lost (injected)]";
        return;
    }
    event.answerCopies = 1;
    if (Chance(draws[2], m_options.duplicate))
    {
        ++m_counters.answersDuplicated;
        event.answerCopies = 2;
        event.text += " [answer duplicated (injected)]";
    }
    if (Chance(draws[3], m_options.corrupt))
    {
        // The mask runs from 1 to 255, never 0, so the byte is sure to change. SOH and EOT can be
        // hit too, and both copies of a duplicated answer carry the same damage.
        const uint32_t position = draws[4] % m_answerLength;
        m_answer[position] = static_cast<uint8_t>(m_answer[position] ^ (1 + draws[5] % 255));
        ++m_counters.answersCorrupted;
        event.corrupted = true;
        event.text += Format(" [answer byte %u corrupted (injected)]", position);
    }
    m_counters.answerFramesOut += event.answerCopies;
}

void CBootSim::ApplyProgram(const uint8_t* records, uint32_t length, SimEvent& event)
{
    ++m_counters.programFrames;
    // Sizes are compared first, which keeps memcmp inside both buffers. Further repeats match as
    // well, since the saved address state stays that of the first copy.
    const bool resend = m_haveLastProgram && m_lastProgram.size() == length &&
                        std::memcmp(m_lastProgram.data(), records, length) == 0;
    if (resend)
    {
        // The answer to this frame was lost and the loader sent it again: start from the
        // address state the first copy saw, or its data would land elsewhere.
        ++m_counters.programResends;
        m_addressing = m_addressingBeforeLast;
    }
    else
    {
        m_addressingBeforeLast = m_addressing;
        m_lastProgram.assign(records, records + length);
        m_haveLastProgram = true;
    }

    uint32_t recordCount = 0, placed = 0, skipped = 0, clipped = 0, truncated = 0;
    uint32_t position = 0;
    while (position < length)
    {
        // A record's first byte is its data count: 16 makes 21 bytes. If only 9 remain, those 9 go
        // to Apply and position lands exactly on length, so the loop ends without reading past the
        // frame.
        const uint32_t need = records[position] + MIN_RECORD_BYTES;
        const uint32_t available = std::min(need, length - position);
        DataPlacement placement;
        const RecordEffect effect = m_addressing.Apply(records + position, available, placement);
        switch (effect)
        {
        case RecordEffect::Data:
            m_flash.Write(placement.imageOffset, placement.data, placement.count);
            // One unsigned comparison tests both ends. For 16 bytes at 0x9D000100, a stuck byte at
            // 0x9D000108 gives 8 and is put back to 0xFF, while 0x9D0000FF wraps to a huge value
            // and is left alone.
            if (m_options.stuckByte - placement.address < placement.count)
            {
                const uint8_t erased = 0xFF;
                m_flash.Write(m_options.stuckByte - FLASH_IMAGE_BASE, &erased, 1);
            }
            placed += placement.count;
            clipped += placement.clipped ? 1 : 0;
            break;
        case RecordEffect::BootRegion:
        case RecordEffect::OutsideWindow:
            ++skipped;
            break;
        case RecordEffect::Truncated:
            ++truncated;
            break;
        default:
            break;
        }
        ++recordCount;
        position += available;
    }
    event.text = Format("program: %u records, %u bytes placed", recordCount, placed);
    if (skipped != 0)
        event.text += Format(", %u outside the window ignored", skipped);
    if (clipped != 0)
        event.text += Format(", %u clipped to the window", clipped);
    if (truncated != 0)
        event.text += Format(", %u truncated ignored", truncated);
    if (resend)
        event.text += " (resend, applied again from its first address state)";
}

// Splits the range into the parts below, inside and above the window. Start 0x9CFFFFF0 with length
// 0x20 gives 16 bytes of 0xFF, then window offsets 0 to 0xF. A length of 0 gives CRC 0.
uint16_t CBootSim::FlashCrc(uint32_t start, uint32_t length) const
{
    uint64_t position = start;
    const uint64_t end = position + length;
    uint16_t crc = 0;
    if (position < FLASH_IMAGE_BASE)
    {
        const uint64_t stop = std::min<uint64_t>(end, FLASH_IMAGE_BASE);
        crc = SimCrc16FfRun(crc, stop - position);
        position = stop;
    }
    if (position < end && position < FLASH_IMAGE_END)
    {
        const uint64_t stop = std::min<uint64_t>(end, FLASH_IMAGE_END);
        crc =
            m_flash.CrcUpdate(crc, uint32_t(position - FLASH_IMAGE_BASE), uint32_t(stop - FLASH_IMAGE_BASE));
        position = stop;
    }
    if (position < end)
        crc = SimCrc16FfRun(crc, end - position);
    return crc;
}
