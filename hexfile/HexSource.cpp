#include "hexfile/HexSource.h"

#include "hexfile/FlashImage.h"
#include "hexfile/HexText.h"
#include "hexfile/RecordAddressing.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace
{
// Value of each character as a hex digit, -1 for anything else.
constexpr std::array<int8_t, 256> MakeHexValues()
{
    std::array<int8_t, 256> values{};
    for (unsigned c = 0; c < 256; ++c)
    {
        if (c >= '0' && c <= '9')
            values[c] = int8_t(c - '0');
        else if (c >= 'A' && c <= 'F')
            values[c] = int8_t(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            values[c] = int8_t(c - 'a' + 10);
        else
            values[c] = -1;
    }
    return values;
}
constexpr std::array<int8_t, 256> kHexValues = MakeHexValues();

int HexDigitValue(char c)
{
    return kHexValues[static_cast<unsigned char>(c)];
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// What editors leave after a record's last digit; a lone carriage return is one of them.
bool IsTrailingBlank(char c)
{
    return IsBlank(c) || c == '\r';
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr uint32_t BYTE_ORDER_MARK_SIZE = sizeof kByteOrderMark - 1;

// The one read of a file: blocks through a buffer, cut into pieces at the program step's line
// limit, CR LF read as LF.
class CLineReader
{
public:
    CLineReader(CFileReader& file, IFileBytesSink* sink) : m_file(file), m_sink(sink) {}

    // The next piece, its record decoded into `destination`; false at the end of the file.
    bool ReadLine(uint8_t* destination, uint32_t limit, HexPiece& line);
    bool ReadError() const { return m_readError; }
    int LastErrno() const { return m_lastErrno; }
    bool ByteOrderMark() const { return m_byteOrderMark; }
    uint64_t Size() const { return m_fileOffset; }

private:
    uint32_t ReadPiece(uint32_t max);
    int PeekCharacter();
    bool Refill();

    static constexpr uint32_t READ_BLOCK = 16384;

    CFileReader& m_file;
    IFileBytesSink* m_sink;
    uint64_t m_fileOffset = 0;
    uint32_t m_readPosition = 0;
    uint32_t m_readEnd = 0;
    bool m_atEnd = false;
    bool m_readError = false;
    int m_lastErrno = 0;
    bool m_byteOrderMark = false;
    uint32_t m_lineNumber = 0;
    bool m_lineOpen = false;
    char m_lineBuffer[HEX_LINE_BUFFER_SIZE] = {};
    char m_readBuffer[READ_BLOCK] = {};
};
} // namespace

uint16_t DecodeHexPairs(const char* text, uint8_t* destination, uint32_t capacity)
{
    if (text == nullptr || destination == nullptr)
        return 0;
    const uint32_t maxPairs = capacity < 0xFFFFu ? capacity : 0xFFFFu;
    // Only whole pairs before the terminating NUL count; never look past it.
    const uint32_t pairs = uint32_t(::strnlen(text, size_t(maxPairs) * 2) / 2);
    for (uint32_t pair = 0; pair < pairs; ++pair)
    {
        const int highValue = HexDigitValue(text[2 * pair]);
        if (highValue < 0)
            continue; // counted, destination byte left as it was
        const int lowValue = HexDigitValue(text[2 * pair + 1]);
        destination[pair] = uint8_t(lowValue < 0 ? highValue : highValue * 16 + lowValue);
    }
    return uint16_t(pairs);
}

bool CLineReader::Refill()
{
    m_readPosition = 0;
    m_readEnd = 0;
    if (!m_file.IsOpen() || m_atEnd)
        return false;
    const bool fileStart = m_fileOffset == 0;
    uint32_t n = 0;
    const int error = m_file.ReadAt(m_fileOffset, m_readBuffer, sizeof m_readBuffer, n);
    if (error != 0 || n == 0)
    {
        // An error ends the reading as the end of the file does, and is remembered.
        if (error != 0)
        {
            m_readError = true;
            m_lastErrno = error;
        }
        m_atEnd = true;
        return false;
    }
    if (m_sink != nullptr)
        m_sink->OnFileBytes(m_readBuffer, n);
    m_fileOffset += n;
    m_readEnd = n;
    if (fileStart)
    {
        // A byte-order mark (Windows editors write one) belongs to no line: were it read as
        // part of the first, the record there would be lost.
        m_byteOrderMark = m_readEnd >= BYTE_ORDER_MARK_SIZE &&
                          std::memcmp(m_readBuffer, kByteOrderMark, BYTE_ORDER_MARK_SIZE) == 0;
        if (m_byteOrderMark)
        {
            m_readPosition = BYTE_ORDER_MARK_SIZE;
            if (m_readPosition == m_readEnd)
                return Refill();
        }
    }
    return true;
}

int CLineReader::PeekCharacter()
{
    if (m_readPosition == m_readEnd && !Refill())
        return -1;
    return static_cast<unsigned char>(m_readBuffer[m_readPosition]);
}

uint32_t CLineReader::ReadPiece(uint32_t max)
{
    if (max > HEX_LINE_BUFFER_SIZE)
        max = HEX_LINE_BUFFER_SIZE;
    if (!m_file.IsOpen() || max == 0)
        return 0;
    uint32_t count = 0;
    while (count + 1 < max)
    {
        if (m_readPosition == m_readEnd && !Refill())
            break;
        // Whole runs of ordinary characters at a time, up to the next line feed or carriage
        // return, and never more than the piece has room for.
        const char* run = m_readBuffer + m_readPosition;
        const uint32_t room = std::min(m_readEnd - m_readPosition, max - 1 - count);
        const void* lineFeed = std::memchr(run, '\n', room);
        uint32_t plain = lineFeed != nullptr ? uint32_t(static_cast<const char*>(lineFeed) - run) : room;
        if (const void* carriageReturn = std::memchr(run, '\r', plain))
            plain = uint32_t(static_cast<const char*>(carriageReturn) - run);
        std::memcpy(m_lineBuffer + count, run, plain);
        count += plain;
        m_readPosition += plain;
        if (plain == room)
            continue; // out of room (the loop ends) or out of block (the next one is read)

        char c = m_readBuffer[m_readPosition++];
        // CR LF is one line end, as text mode delivered it; a lone CR is an ordinary character.
        if (c == '\r' && PeekCharacter() == '\n')
        {
            ++m_readPosition;
            c = '\n';
        }
        m_lineBuffer[count++] = c;
        if (c == '\n')
            break;
    }
    m_lineBuffer[count] = '\0';
    return count;
}

bool CLineReader::ReadLine(uint8_t* destination, uint32_t limit, HexPiece& line)
{
    line = HexPiece();
    if (!m_file.IsOpen() || destination == nullptr)
        return false;
    if (limit > HEX_LINE_BUFFER_SIZE)
        limit = HEX_LINE_BUFFER_SIZE;
    if (limit < 2 || m_atEnd)
        return false;
    const uint32_t count = ReadPiece(limit);
    if (count == 0)
        return false;

    line.continuation = m_lineOpen;
    if (!m_lineOpen)
        ++m_lineNumber;
    line.number = m_lineNumber;
    const bool lineFeed = m_lineBuffer[count - 1] == '\n';
    uint32_t end = lineFeed ? count - 1 : count;
    line.length = end;
    line.lineFeed = lineFeed;
    line.cut = !lineFeed && PeekCharacter() >= 0;
    m_lineOpen = line.cut;
    uint32_t first = 0;
    if (!line.continuation)
        while (first < end && IsBlank(m_lineBuffer[first]))
            ++first;
    line.indent = first;
    line.record = first < end && m_lineBuffer[first] == ':';
    if (line.record)
    {
        if (!line.cut)
        {
            uint32_t last = end;
            while (last > first && IsTrailingBlank(m_lineBuffer[last - 1]))
                --last;
            line.trailingBlanks = last < end;
            end = last;
            // The line as it would stand without the blanks: an odd last digit pairs with the
            // line feed, as it always has, and never with a blank.
            if (lineFeed)
                m_lineBuffer[end] = '\n';
            m_lineBuffer[end + (lineFeed ? 1 : 0)] = '\0';
        }
        line.decoded = DecodeHexPairs(m_lineBuffer + first + 1, destination, (limit - 2) / 2);
    }
    m_lineBuffer[end] = '\0';
    const uint32_t from = line.record ? first : 0;
    line.text = m_lineBuffer + from;
    line.characters = end - from;
    return true;
}

void CHexSource::Use(std::shared_ptr<const HexSnapshot> snapshot)
{
    m_snapshot = std::move(snapshot);
    if (m_snapshot != nullptr)
    {
        m_path = m_snapshot->path;
        m_totalLines = m_snapshot->totalLines;
    }
    m_lastBuildValid = false;
    // As a load leaves a file: at its end until Rewind; the lines read stay as they were.
    m_nextPiece = m_snapshot != nullptr ? m_snapshot->pieces : 0;
    m_nextRecord = m_snapshot != nullptr ? m_snapshot->records.size() : 0;
    m_nextByte = m_snapshot != nullptr ? m_snapshot->bytes.size() : 0;
}

bool CHexSource::LoadFile(const std::string& path, IFileBytesSink* bytes)
{
    m_path = path;
    Unload();

    CFileReader file;
    int error = file.Open(path);
    auto snapshot = std::make_shared<HexSnapshot>();
    if (error == 0)
        error = file.Identity(snapshot->identity);
    if (error != 0)
    {
        m_lastErrno = error;
        return false;
    }
    snapshot->path = path;

    // The reader's buffers are large for a stack, and one load needs them only while it runs.
    const auto reader = std::make_unique<CLineReader>(file, bytes);
    CHexTextCheck check(snapshot->text);
    uint8_t record[RECORD_BUFFER_SIZE] = {};
    uint16_t dirty = 0; // bytes of `record` the last read decoded
    HexPiece line;
    uint32_t lineCharacters = 0;
    for (;;)
    {
        // A pair that does not start with a hex digit keeps the byte the buffer held: zero, so
        // the program step and the image take the same bytes. Only the last record's bytes can
        // be other than zero.
        std::memset(record, 0, dirty);
        if (!reader->ReadLine(record, ENGINE_LINE_LIMIT, line))
            break;
        dirty = line.decoded;
        check.OnPiece(line, record);
        if (line.record)
        {
            snapshot->records.push_back({snapshot->pieces, line.number, line.decoded});
            snapshot->bytes.insert(snapshot->bytes.end(), record, record + line.decoded);
            if (snapshot->bytes.size() + snapshot->records.size() * sizeof(HexSnapshot::Record) >
                SNAPSHOT_MEMORY_LIMIT)
            {
                m_lastErrno = EFBIG;
                return false;
            }
        }
        ++snapshot->pieces;
        // The window counts lines in pieces of at most 254 characters, line feed included.
        lineCharacters += line.length + (line.lineFeed ? 1 : 0);
        if (!line.cut)
        {
            snapshot->totalLines += (lineCharacters + COUNT_PIECE_LIMIT - 2) / (COUNT_PIECE_LIMIT - 1);
            lineCharacters = 0;
        }
    }
    if (reader->ReadError())
    {
        // A file that cannot be read to its end would be programmed only in part.
        m_lastErrno = reader->LastErrno();
        return false;
    }
    check.Finish();
    snapshot->text.byteOrderMark = reader->ByteOrderMark();
    snapshot->size = reader->Size();
    snapshot->records.shrink_to_fit();
    snapshot->bytes.shrink_to_fit();
    m_lastErrno = 0;
    Use(std::move(snapshot));
    return true;
}

void CHexSource::Unload()
{
    Use(nullptr);
}

bool CHexSource::Rewind()
{
    m_nextPiece = 0;
    m_nextRecord = 0;
    m_nextByte = 0;
    m_linesRead.store(0, std::memory_order_relaxed);
    return m_snapshot != nullptr;
}

uint16_t CHexSource::ReadNextRecord(uint8_t* destination)
{
    if (m_snapshot == nullptr || destination == nullptr || m_nextPiece >= m_snapshot->pieces)
        return 0;
    const std::vector<HexSnapshot::Record>& records = m_snapshot->records;
    const uint32_t piece = m_nextPiece++;
    if (m_nextRecord >= records.size() || records[m_nextRecord].piece != piece)
        return 0;
    const HexSnapshot::Record& record = records[m_nextRecord++];
    if (record.length > 0) // an empty record (a lone colon) may be all the snapshot holds
        std::memcpy(destination, m_snapshot->bytes.data() + m_nextByte, record.length);
    m_nextByte += record.length;
    // One thread reads at a time, so a plain store suffices for the window's progress poll.
    m_linesRead.store(m_linesRead.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return record.length;
}

uint16_t CHexSource::ReadNextRecordSkipping(uint8_t* destination)
{
    if (m_snapshot == nullptr)
        return 0;
    const std::vector<HexSnapshot::Record>& records = m_snapshot->records;
    while (m_nextRecord < records.size())
    {
        m_nextPiece = std::max(m_nextPiece, records[m_nextRecord].piece);
        if (const uint16_t count = ReadNextRecord(destination); count > 0)
            return count;
    }
    m_nextPiece = m_snapshot->pieces;
    return 0;
}

uint16_t CHexSource::BuildFlashImage(CFlashImage& image, uint32_t& start, uint32_t& length, uint16_t& crc,
                                     IHexRecordVisitor* visitor)
{
    m_lastBuildValid = false;
    start = FLASH_IMAGE_BASE;
    length = 0;
    crc = 0;

    image.Erase();
    if (m_snapshot == nullptr)
        return 0;

    CRecordAddressing addressing;
    uint32_t lowestStart = 0xFFFFFFFFu;
    uint32_t highestEnd = 0;
    bool placed = false;
    const uint8_t* bytes = m_snapshot->bytes.data();
    // Every record the program step sends: a line that is not a record is skipped, never the
    // end of the build, or the bytes after it would go unverified.
    for (const HexSnapshot::Record& record : m_snapshot->records)
    {
        const uint8_t* recordBytes = bytes;
        bytes += record.length;
        DataPlacement placement;
        const RecordEffect effect = record.length > 0
                                        ? addressing.Apply(recordBytes, record.length, placement)
                                        : RecordEffect::Truncated;
        if (visitor != nullptr)
            visitor->OnRecord(record.line, recordBytes, record.length, effect, placement);
        if (effect != RecordEffect::Data)
            continue;
        placed = true;
        if (placement.address + placement.count > highestEnd)
            highestEnd = placement.address + placement.count;
        if (placement.address < lowestStart)
            lowestStart = placement.address;
        image.Write(placement.imageOffset, placement.data, placement.count);
    }
    if (!placed)
        return 0;

    const uint32_t rangeStart = lowestStart - (lowestStart & 3u);
    // Not a round-up: the remainder itself is added (end mod 4 becomes 0 or 2). This is the
    // verify range the loader sends, and reports and records name, for a given file.
    uint32_t rangeEnd = highestEnd + (highestEnd & 3u);
    if (rangeEnd > FLASH_IMAGE_END)
        rangeEnd = FLASH_IMAGE_END;

    start = rangeStart;
    length = rangeEnd - rangeStart;
    crc = image.Crc(rangeStart - FLASH_IMAGE_BASE, length);
    m_lastBuildValid = true;
    return crc;
}
