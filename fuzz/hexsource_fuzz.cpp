// The hex source and the image build under arbitrary file content.
//
// The content goes into a memory file, is loaded, read record by record with the engine's and
// the image build's limits into destinations fenced by guard bytes, and laid out as the flash
// image. A plain model of the line reading and of record placement judges every count, every
// decoded byte and every image byte.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/Crc16.h"
#include "fuzz/FuzzCheck.h"
#include "hexfile/FlashImage.h"
#include "hexfile/HexSource.h"

namespace
{
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The file as the source reads it: CR LF is one line end, cut into pieces up to a limit.
struct ModelStream
{
    std::string text;
    size_t position = 0;

    explicit ModelStream(const uint8_t* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
        {
            if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n')
                continue;
            text.push_back(static_cast<char>(data[i]));
        }
    }

    // Up to max - 1 characters, ending after a line feed.
    std::string Piece(size_t max)
    {
        size_t end = position;
        while (end < text.size() && end - position + 1 < max)
        {
            if (text[end++] == '\n')
                break;
        }
        std::string piece = text.substr(position, end - position);
        position = end;
        return piece;
    }
    bool AtEnd() const { return position >= text.size(); }
};

// One decoded record: -1 marks a byte the line did not store (the buffer's earlier content).
struct ModelRecord
{
    uint16_t count = 0;
    std::vector<int> stored;
};

ModelRecord ModelRead(ModelStream& stream, size_t limit, uint32_t& linesRead)
{
    ModelRecord record;
    if (stream.AtEnd())
        return record;
    const std::string piece = stream.Piece(limit);
    if (piece.empty() || piece[0] != ':')
        return record;
    ++linesRead;
    const std::string text(piece.c_str() + 1); // the line ends at an embedded NUL
    record.count = static_cast<uint16_t>(text.size() / 2);
    for (size_t k = 0; k < record.count; ++k)
    {
        const int high = HexValue(text[2 * k]);
        const int low = HexValue(text[2 * k + 1]);
        record.stored.push_back(high < 0 ? -1 : (low < 0 ? high : high * 16 + low));
    }
    return record;
}

constexpr size_t GUARD = 32;
constexpr uint8_t FILL = 0x5A;

// Reads every record with `limit` into a fenced destination and compares with the model.
void ReadAll(CHexSource& source, const uint8_t* data, size_t size, uint32_t limit)
{
    FUZZ_CHECK(source.Rewind());
    FUZZ_CHECK(source.LinesRead() == 0);
    ModelStream stream(data, size);
    uint32_t modelLines = 0;
    const size_t capacity = (limit - 2) / 2;
    std::vector<uint8_t> buffer(GUARD + capacity + GUARD);
    for (;;)
    {
        const bool streamEnded = stream.AtEnd();
        std::memset(buffer.data(), FILL, buffer.size());
        const uint16_t count = source.ReadNextRecord(buffer.data() + GUARD, limit);
        const ModelRecord expected = ModelRead(stream, limit, modelLines);
        FUZZ_CHECK(count <= capacity);
        FUZZ_CHECK(count == expected.count);
        for (size_t i = 0; i < GUARD; ++i)
        {
            FUZZ_CHECK(buffer[i] == FILL);
            FUZZ_CHECK(buffer[GUARD + capacity + i] == FILL);
        }
        for (size_t k = 0; k < capacity; ++k)
        {
            const int want =
                k < expected.stored.size() && expected.stored[k] >= 0 ? expected.stored[k] : FILL;
            FUZZ_CHECK(buffer[GUARD + k] == want);
        }
        FUZZ_CHECK(source.LinesRead() == modelLines);
        if (streamEnded)
            break;
    }
    FUZZ_CHECK(source.LinesRead() <= source.TotalLines());
}

// The image build's placement, modelled from the record rules: extended addresses, the top
// bit, the boot region, the window, later records winning. Bytes the line did not store take
// the record buffer's earlier content, so the model keeps that buffer too.
struct ModelImage
{
    std::map<uint32_t, int> bytes; // image offset -> value, -1 unknown
    bool predictable = true;       // false once a header byte came from an unknown buffer byte
    bool usedUnstored = false;     // some record used a byte no line of this build stored
    bool anyInWindow = false;      // a data record (even of count 0) landed in the window
};

ModelImage ModelBuild(const uint8_t* data, size_t size)
{
    ModelImage image;
    ModelStream stream(data, size);
    uint32_t lines = 0;
    std::vector<int> buffer(RECORD_BUFFER_SIZE, -1);
    uint32_t segment = 0, linear = 0;
    // Every line is read with the program step's limit; a line that is no record is skipped.
    while (!stream.AtEnd())
    {
        const ModelRecord record = ModelRead(stream, ENGINE_LINE_LIMIT, lines);
        if (record.count == 0)
            continue;
        for (size_t k = 0; k < record.stored.size(); ++k)
            if (record.stored[k] >= 0)
                buffer[k] = record.stored[k];
        const uint32_t length = record.count;
        if (length < 4)
            continue;
        if (buffer[0] < 0 || buffer[1] < 0 || buffer[2] < 0 || buffer[3] < 0)
        {
            image.predictable = false;
            image.usedUnstored = true;
            break;
        }
        const uint32_t type = uint32_t(buffer[3]);
        if (type == 0)
        {
            const uint32_t n = uint32_t(buffer[0]);
            if (length < 4 + n)
                continue;
            const uint32_t address =
                (linear + segment + ((uint32_t(buffer[1]) << 8) | uint32_t(buffer[2]))) | 0x80000000u;
            if (address >= BOOT_REGION_START)
                continue;
            if (n == 0 && address >= FLASH_IMAGE_BASE && address < FLASH_IMAGE_END)
                image.anyInWindow = true;
            for (uint32_t j = 0; j < n; ++j)
            {
                const uint32_t at = address + j;
                if (at < FLASH_IMAGE_BASE || at >= FLASH_IMAGE_END)
                    continue;
                image.anyInWindow = true;
                image.bytes[at - FLASH_IMAGE_BASE] = buffer[4 + j];
                image.usedUnstored |= buffer[4 + j] < 0;
            }
        }
        else if (type == 2 || type == 4)
        {
            if (length < 6)
                continue;
            if (buffer[4] < 0 || buffer[5] < 0)
            {
                image.predictable = false;
                image.usedUnstored = true;
                break;
            }
            const uint32_t value = (uint32_t(buffer[4]) << 8) | uint32_t(buffer[5]);
            segment = type == 2 ? value << 4 : 0;
            linear = type == 4 ? value << 16 : 0;
        }
        else
        {
            segment = 0;
            linear = 0;
        }
    }
    return image;
}

bool AllErased(const uint8_t* bytes, size_t count)
{
    static const std::vector<uint8_t> erased(FLASH_IMAGE_SIZE, 0xFF);
    return std::memcmp(bytes, erased.data(), count) == 0;
}

// Leaves a known pattern on the stack where the next call's locals will live.
__attribute__((noinline)) void ScribbleStack(uint8_t value)
{
    volatile uint8_t area[8192];
    for (size_t i = 0; i < sizeof area; ++i)
        area[i] = value;
}

__attribute__((noinline)) uint16_t BuildAfterScribble(CHexSource& source, uint8_t value, uint32_t& start,
                                                      uint32_t& length, uint16_t& crc)
{
    ScribbleStack(value);
    return source.BuildFlashImage(start, length, crc);
}

void CheckImage(CHexSource& source, const uint8_t* data, size_t size)
{
    uint32_t start = 0, length = 0;
    uint16_t crc = 0;
    const uint16_t returned = BuildAfterScribble(source, 0xEE, start, length, crc);
    FUZZ_CHECK(returned == crc);
    const uint8_t* image = FlashImage();
    const ModelImage model = ModelBuild(data, size);

    if (source.LastBuildValid())
    {
        FUZZ_CHECK(start % 4 == 0);
        FUZZ_CHECK(start >= FLASH_IMAGE_BASE);
        FUZZ_CHECK(uint64_t(start) + length <= FLASH_IMAGE_END);
        FUZZ_CHECK(crc == ReferenceCrc16(image + (start - FLASH_IMAGE_BASE), length));
    }
    else
    {
        FUZZ_CHECK(start == FLASH_IMAGE_BASE && length == 0 && crc == 0);
    }

    if (model.predictable)
    {
        FUZZ_CHECK(source.LastBuildValid() == model.anyInWindow);
        const uint32_t first = start - FLASH_IMAGE_BASE;
        uint32_t next = 0; // first image offset not yet checked
        for (const auto& [offset, value] : model.bytes)
        {
            FUZZ_CHECK(offset >= first && offset - first < length);
            FUZZ_CHECK(AllErased(image + next, offset - next));
            if (value >= 0)
                FUZZ_CHECK(image[offset] == value);
            next = offset + 1;
        }
        FUZZ_CHECK(AllErased(image + next, FLASH_IMAGE_SIZE - next));
    }

    if (model.usedUnstored)
    {
        // Whatever a build takes from bytes no line stored, two builds of one file agree.
        uint32_t start2 = 0, length2 = 0;
        uint16_t crc2 = 0;
        BuildAfterScribble(source, 0x11, start2, length2, crc2);
        FUZZ_CHECK(start2 == start && length2 == length && crc2 == crc);
    }
}

int MemoryFile()
{
    static const int fd = memfd_create("hexsource_fuzz", MFD_CLOEXEC);
    return fd;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = MemoryFile();
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    size_t written = 0;
    while (written < size)
    {
        const ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        FUZZ_CHECK(n > 0);
        written += size_t(n);
    }

    CHexSource source;
    FUZZ_CHECK(source.LoadFile("/proc/self/fd/" + std::to_string(fd)));
    FUZZ_CHECK(source.IsLoaded());
    ModelStream counting(data, size);
    uint32_t pieces = 0;
    while (!counting.Piece(COUNT_PIECE_LIMIT).empty())
        ++pieces;
    FUZZ_CHECK(source.TotalLines() == pieces);

    ReadAll(source, data, size, ENGINE_LINE_LIMIT);
    ReadAll(source, data, size, 255); // a limit that cuts long records into pieces
    CheckImage(source, data, size);
    return 0;
}
