// The hex source and the image build under arbitrary file content.
//
// The content goes into a memory file, is loaded, read record by record into destinations
// fenced by guard bytes, and laid out as the flash image. A plain model of the line reading and of record
// placement judges every count, every decoded byte and every image byte.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Crc16.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/MemoryHexFile.h"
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

// The file as the source reads it: a byte-order mark at the start left out, CR LF one line
// end, cut into pieces up to a limit.
struct ModelStream
{
    std::string text;
    size_t position = 0;
    bool lineOpen = false; // the last piece did not end its line

    explicit ModelStream(const uint8_t* data, size_t size)
    {
        text.reserve(size);
        const bool byteOrderMark = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
        for (size_t i = byteOrderMark ? 3 : 0; i < size; ++i)
        {
            if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n')
                continue;
            text.push_back(static_cast<char>(data[i]));
        }
    }

    // Up to max - 1 characters, ending after a line feed; valid while the stream lives.
    std::string_view Piece(size_t max)
    {
        const size_t room = std::min(text.size() - position, max > 0 ? max - 1 : 0);
        const void* lineFeed = std::memchr(text.data() + position, '\n', room);
        const size_t length = lineFeed != nullptr
                                  ? size_t(static_cast<const char*>(lineFeed) - (text.data() + position)) + 1
                                  : room;
        const std::string_view piece(text.data() + position, length);
        position += length;
        lineOpen = (length == 0 || piece.back() != '\n') && position < text.size();
        return piece;
    }
    bool AtEnd() const { return position >= text.size(); }
};

// One decoded record, byte by byte as the model reads it.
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
    const bool continuation = stream.lineOpen;
    std::string_view piece = stream.Piece(limit);
    const bool cut = stream.lineOpen;
    const bool lineFeed = !piece.empty() && piece.back() == '\n';
    if (lineFeed)
        piece.remove_suffix(1);
    // Blanks before the colon start a record only where a line starts.
    size_t first = 0;
    while (!continuation && first < piece.size() && (piece[first] == ' ' || piece[first] == '\t'))
        ++first;
    if (first >= piece.size() || piece[first] != ':')
        return record;
    ++linesRead;
    std::string line(piece.substr(first + 1));
    // Blanks and carriage returns after the last digit go where the line ends in the piece; an
    // odd last digit then pairs with the line feed, if there is one.
    while (!cut && !line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.pop_back();
    if (lineFeed)
        line.push_back('\n');
    std::string_view text = line;
    text = text.substr(0, text.find('\0')); // the line ends at an embedded NUL
    record.count = static_cast<uint16_t>(text.size() / 2);
    record.stored.reserve(record.count);
    for (size_t k = 0; k < record.count; ++k)
    {
        const int high = HexValue(text[2 * k]);
        const int low = HexValue(text[2 * k + 1]);
        // A pair that stores nothing leaves the read's zeroed buffer as it was.
        record.stored.push_back(high < 0 ? 0 : (low < 0 ? high : high * 16 + low));
    }
    return record;
}

constexpr size_t GUARD = 32;
constexpr uint8_t FILL = 0x5A;

// Reads every record into a fenced destination and compares with the model.
void ReadAll(CHexSource& source, const ModelStream& file)
{
    const uint32_t limit = ENGINE_LINE_LIMIT;
    FUZZ_CHECK(source.Rewind());
    FUZZ_CHECK(source.LinesRead() == 0);
    ModelStream stream = file;
    uint32_t modelLines = 0;
    const size_t capacity = (limit - 2) / 2;
    std::vector<uint8_t> buffer(GUARD + capacity + GUARD);
    std::vector<uint8_t> want(buffer.size());
    for (;;)
    {
        const bool streamEnded = stream.AtEnd();
        std::memset(buffer.data(), FILL, buffer.size());
        const uint16_t count = source.ReadNextRecord(buffer.data() + GUARD);
        const ModelRecord expected = ModelRead(stream, limit, modelLines);
        FUZZ_CHECK(count <= capacity);
        FUZZ_CHECK(count == expected.count);
        // The stored bytes, the fill everywhere else, the guards untouched: compared whole.
        std::memset(want.data(), FILL, want.size());
        for (size_t k = 0; k < expected.stored.size(); ++k)
            if (expected.stored[k] >= 0)
                want[GUARD + k] = uint8_t(expected.stored[k]);
        FUZZ_CHECK(std::memcmp(buffer.data(), want.data(), buffer.size()) == 0);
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

ModelImage ModelBuild(const ModelStream& file)
{
    ModelImage image;
    ModelStream stream = file;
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

// Where each build's image is checked byte for byte beside the model's bytes: every block the
// model puts a byte into now or did for the input before (an erase that missed some of the last
// build's bytes shows there), and the whole window at the first build and now and then (a byte
// written anywhere else and never erased stays, and shows then). The range CRC, judged against
// the model's layout, covers every byte of the range at every build.
constexpr uint32_t CHECK_BLOCK = 4096;
constexpr uint32_t WHOLE_WINDOW_EVERY = 64;

struct CheckedBlocks
{
    std::vector<uint32_t> previous; // blocks the model of the last build placed bytes in
    uint32_t builds = 0;
};

CheckedBlocks& Checked()
{
    static CheckedBlocks checked = []
    {
        // Room for every block once: kept across inputs without allocating, as libFuzzer takes
        // an input that leaves more allocations than it frees for a leak and runs it again.
        CheckedBlocks blocks;
        blocks.previous.reserve(FLASH_IMAGE_SIZE / CHECK_BLOCK);
        return blocks;
    }();
    return checked;
}

// Every byte of image[begin, end) that the model does not place holds 0xFF. Compared a block
// at a time, between the model's bytes, so that a whole-window check stays cheap.
bool ErasedBesideModel(const uint8_t* image, uint32_t begin, uint32_t end, const ModelImage& model)
{
    auto erasedRun = [&](uint32_t from, uint32_t to)
    {
        for (; from < to; from += ERASED_BLOCK)
        {
            const uint32_t n = std::min(uint32_t(ERASED_BLOCK), to - from);
            if (std::memcmp(image + from, ErasedBlock(), n) != 0)
                return false;
        }
        return true;
    };
    uint32_t next = begin;
    for (auto placed = model.bytes.lower_bound(begin); placed != model.bytes.end() && placed->first < end;
         ++placed)
    {
        if (!erasedRun(next, placed->first))
            return false;
        next = placed->first + 1;
    }
    return erasedRun(next, end);
}

// The CRC of image offsets [first, first + length) as the model lays them out: erased stretches
// folded in, and the image's own byte where no line stored one.
uint16_t ModelRangeCrc(const ModelImage& model, const uint8_t* image, uint32_t first, uint32_t length)
{
    const uint32_t end = first + length;
    uint32_t next = first;
    uint16_t crc = 0;
    for (auto placed = model.bytes.lower_bound(first); placed != model.bytes.end() && placed->first < end;
         ++placed)
    {
        crc = ReferenceCrc16Erased(placed->first - next, crc);
        const uint8_t byte = placed->second >= 0 ? uint8_t(placed->second) : image[placed->first];
        crc = ReferenceCrc16(&byte, 1, crc);
        next = placed->first + 1;
    }
    return ReferenceCrc16Erased(end - next, crc);
}

// Leaves a known pattern on the stack where the next call's locals will live.
__attribute__((noinline)) void ScribbleStack(uint8_t value)
{
    uint8_t area[8192];
    std::memset(area, value, sizeof area);
    asm volatile("" : : "r"(area) : "memory"); // the stores must happen
}

__attribute__((noinline)) uint16_t BuildAfterScribble(CHexSource& source, CFlashImage& image, uint8_t value,
                                                      uint32_t& start, uint32_t& length, uint16_t& crc)
{
    ScribbleStack(value);
    return source.BuildFlashImage(image, start, length, crc);
}

void CheckImage(CHexSource& source, CFlashImage& built, const ModelStream& file)
{
    uint32_t start = 0, length = 0;
    uint16_t crc = 0;
    const uint16_t returned = BuildAfterScribble(source, built, 0xEE, start, length, crc);
    FUZZ_CHECK(returned == crc);
    const uint8_t* image = built.Bytes();
    const ModelImage model = ModelBuild(file);

    if (source.LastBuildValid())
    {
        FUZZ_CHECK(start % 4 == 0);
        FUZZ_CHECK(start >= FLASH_IMAGE_BASE);
        FUZZ_CHECK(uint64_t(start) + length <= FLASH_IMAGE_END);
        // Judged against the model's layout where it can be followed (so a stray byte anywhere in
        // the range shows), else against the image itself.
        const uint32_t first = start - FLASH_IMAGE_BASE;
        FUZZ_CHECK(crc == (model.predictable ? ModelRangeCrc(model, image, first, length)
                                             : ReferenceCrc16Sparse(image + first, length)));
    }
    else
    {
        FUZZ_CHECK(start == FLASH_IMAGE_BASE && length == 0 && crc == 0);
    }

    CheckedBlocks& checked = Checked();
    std::set<uint32_t> blocks;
    for (const auto& placed : model.bytes)
        blocks.insert(placed.first / CHECK_BLOCK);
    if (model.predictable)
    {
        FUZZ_CHECK(source.LastBuildValid() == model.anyInWindow);
        const uint32_t first = start - FLASH_IMAGE_BASE;
        for (const auto& [offset, value] : model.bytes)
        {
            FUZZ_CHECK(offset >= first && offset - first < length);
            if (value >= 0)
                FUZZ_CHECK(image[offset] == value);
        }
        if (checked.builds++ % WHOLE_WINDOW_EVERY == 0)
        {
            FUZZ_CHECK(ErasedBesideModel(image, 0, FLASH_IMAGE_SIZE, model));
        }
        else
        {
            std::set<uint32_t> both = blocks;
            both.insert(checked.previous.begin(), checked.previous.end());
            for (uint32_t block : both)
                FUZZ_CHECK(ErasedBesideModel(image, block * CHECK_BLOCK, (block + 1) * CHECK_BLOCK, model));
        }
    }
    checked.previous.assign(blocks.begin(), blocks.end());

    if (model.usedUnstored)
    {
        // Whatever a build takes from bytes no line stored, two builds of one file agree.
        uint32_t start2 = 0, length2 = 0;
        uint16_t crc2 = 0;
        BuildAfterScribble(source, built, 0x11, start2, length2, crc2);
        FUZZ_CHECK(start2 == start && length2 == length && crc2 == crc);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CHexSource source;
    LoadFromMemoryFile(source, data, size);
    FUZZ_CHECK(source.IsLoaded());
    const ModelStream file(data, size); // read once, copied for each walk
    ModelStream counting = file;
    uint32_t pieces = 0;
    while (!counting.Piece(COUNT_PIECE_LIMIT).empty())
        ++pieces;
    FUZZ_CHECK(source.TotalLines() == pieces);

    ReadAll(source, file);
    // One image for every input, as a loader keeps one: each build must leave nothing of the last.
    static CFlashImage image;
    CheckImage(source, image, file);
    return 0;
}
