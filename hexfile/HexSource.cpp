#include "hexfile/HexSource.h"

#include "common/Crc16.h"
#include "hexfile/FlashImage.h"
#include "hexfile/RecordAddressing.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

uint16_t DecodeHexPairs(const char* text, uint8_t* destination, uint32_t capacity)
{
    if (text == nullptr || destination == nullptr)
        return 0;
    const uint32_t maxPairs = capacity < 0xFFFFu ? capacity : 0xFFFFu;
    uint32_t pair = 0;
    for (; pair < maxPairs; ++pair)
    {
        // Test the first character before touching the second: never read past the NUL.
        const char high = text[2 * pair];
        if (high == '\0')
            break;
        const char low = text[2 * pair + 1];
        if (low == '\0')
            break;
        const int highValue = HexDigitValue(high);
        if (highValue < 0)
            continue; // counted, destination byte left as it was
        const int lowValue = HexDigitValue(low);
        destination[pair] = uint8_t(lowValue < 0 ? highValue : highValue * 16 + lowValue);
    }
    return uint16_t(pair);
}

CHexSource::~CHexSource()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

bool CHexSource::LoadFile(const std::string& path)
{
    m_path = path;
    if (m_file != nullptr)
    {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_loaded = false;

    // O_NONBLOCK so that a FIFO or device named by mistake cannot hang the open; it is
    // rejected right after, and a regular file ignores the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
    {
        m_lastErrno = errno;
        return false;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
    {
        m_lastErrno = errno;
        ::close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode))
    {
        m_lastErrno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd, "r");
    if (file == nullptr)
    {
        m_lastErrno = errno;
        ::close(fd);
        return false;
    }
    m_file = file;

    uint32_t lines = 0;
    while (ReadPiece(COUNT_PIECE_LIMIT) > 0)
        ++lines;
    if (std::ferror(m_file))
    {
        // A file that cannot be read to its end would be programmed only in part.
        m_lastErrno = errno != 0 ? errno : EIO;
        std::fclose(m_file);
        m_file = nullptr;
        return false;
    }
    m_totalLines = lines;
    m_lastErrno = 0;
    m_loaded = true;
    return true;
}

void CHexSource::Unload()
{
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
    m_loaded = false;
}

bool CHexSource::Rewind()
{
    if (m_file == nullptr)
        return false;
    std::rewind(m_file); // also clears the end-of-file and error state
    RestartLines();
    m_linesRead.store(0, std::memory_order_relaxed);
    return true;
}

void CHexSource::RestartLines()
{
    m_lineNumber = 0;
    m_lineOpen = false;
}

uint32_t CHexSource::ReadPiece(uint32_t max)
{
    if (max > HEX_LINE_BUFFER_SIZE)
        max = HEX_LINE_BUFFER_SIZE;
    if (m_file == nullptr || max == 0)
        return 0;
    uint32_t count = 0;
    while (count + 1 < max)
    {
        int c = getc_unlocked(m_file);
        if (c == EOF)
            break;
        if (c == '\r')
        {
            // CR LF is one line end, as text mode delivered it; a lone CR is an ordinary character.
            const int next = getc_unlocked(m_file);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, m_file);
        }
        m_lineBuffer[count++] = char(c);
        if (c == '\n')
            break;
    }
    m_lineBuffer[count] = '\0';
    return count;
}

bool CHexSource::ReadLine(uint8_t* destination, uint32_t limit, HexPiece& line)
{
    line = HexPiece();
    if (m_file == nullptr || destination == nullptr)
        return false;
    if (limit > HEX_LINE_BUFFER_SIZE)
        limit = HEX_LINE_BUFFER_SIZE;
    if (limit < 2 || std::feof(m_file))
        return false;
    const uint32_t count = ReadPiece(limit);
    if (count == 0)
        return false;

    line.continuation = m_lineOpen;
    if (!m_lineOpen)
        ++m_lineNumber;
    line.number = m_lineNumber;
    line.characters = count;
    if (m_lineBuffer[count - 1] == '\n')
    {
        --line.characters;
    }
    else
    {
        const int next = getc_unlocked(m_file);
        if (next != EOF)
        {
            std::ungetc(next, m_file);
            line.cut = true;
        }
    }
    m_lineOpen = line.cut;
    line.record = m_lineBuffer[0] == ':';
    if (line.record)
    {
        // Decoded before the line end is dropped: an odd last digit pairs with the line feed.
        line.decoded = DecodeHexPairs(m_lineBuffer + 1, destination, (limit - 2) / 2);
        m_linesRead.fetch_add(1, std::memory_order_relaxed);
    }
    m_lineBuffer[line.characters] = '\0';
    line.text = m_lineBuffer;
    return true;
}

uint16_t CHexSource::ReadNextRecord(uint8_t* destination, uint32_t limit)
{
    HexPiece line;
    if (!ReadLine(destination, limit, line))
        return 0;
    return line.decoded;
}

uint16_t CHexSource::ReadNextRecordSkipping(uint8_t* destination, uint32_t limit)
{
    HexPiece line;
    while (ReadLine(destination, limit, line))
    {
        if (line.decoded > 0)
            return line.decoded;
    }
    return 0;
}

uint16_t CHexSource::BuildFlashImage(uint32_t& start, uint32_t& length, uint16_t& crc,
                                     IHexLineVisitor* visitor)
{
    m_lastBuildValid = false;
    start = FLASH_IMAGE_BASE;
    length = 0;
    crc = 0;

    uint8_t* const image = FlashImage();
    std::memset(image, 0xFF, FLASH_IMAGE_SIZE);
    if (m_file == nullptr)
        return 0;
    std::rewind(m_file);
    RestartLines();

    // A pair that does not start with a hex digit keeps the byte the buffer held: zeroed here,
    // so two builds of one file agree instead of taking whatever the stack held.
    uint8_t record[RECORD_BUFFER_SIZE] = {};
    CRecordAddressing addressing;
    uint32_t lowestStart = 0xFFFFFFFFu;
    uint32_t highestEnd = 0;
    bool placed = false;
    HexPiece line;
    // The program step's line limit, and every line read: a line that is not a record is
    // skipped, never the end of the build, or the bytes after it would go unverified.
    while (ReadLine(record, ENGINE_LINE_LIMIT, line))
    {
        DataPlacement placement;
        const RecordEffect effect =
            line.decoded > 0 ? addressing.Apply(record, line.decoded, placement) : RecordEffect::Truncated;
        if (visitor != nullptr)
            visitor->OnLine(line, record, effect, placement);
        if (effect != RecordEffect::Data)
            continue;
        placed = true;
        if (placement.address + placement.count > highestEnd)
            highestEnd = placement.address + placement.count;
        if (placement.address < lowestStart)
            lowestStart = placement.address;
        if (placement.count > 0)
            std::memcpy(image + placement.imageOffset, placement.data, placement.count);
    }
    if (!placed)
        return 0;

    const uint32_t rangeStart = lowestStart - (lowestStart & 3u);
    // Not a round-up: the remainder itself is added (end mod 4 becomes 0 or 2), the range this
    // loader has always sent.
    uint32_t rangeEnd = highestEnd + (highestEnd & 3u);
    if (rangeEnd > FLASH_IMAGE_END)
        rangeEnd = FLASH_IMAGE_END;

    start = rangeStart;
    length = rangeEnd - rangeStart;
    crc = ComputeCrc16(image + (rangeStart - FLASH_IMAGE_BASE), length);
    m_lastBuildValid = true;
    return crc;
}
