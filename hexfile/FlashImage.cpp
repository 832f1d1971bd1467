/*
 * Keeps a flash window in memory together with a record of the pages written. Write copies bytes
 * and marks them. Crc reads only the marked runs and folds the gaps in as erased bytes, so a byte
 * changed without a mark would be missed.
 */
#include "hexfile/FlashImage.h"

#include "hexfile/ImageCrc.h"
#include "hexfile/WrittenPages.h"

#include <cstring>

struct CFlashImage::Window
{
    uint8_t bytes[FLASH_IMAGE_SIZE];
    CWrittenPages written; // every page, until the first erase
};

// Left uninitialised by the allocation, and counted as written throughout: the erase fills
// it whole once.
CFlashImage::CFlashImage() : m_window(new Window)
{
    Erase();
}

CFlashImage::~CFlashImage() = default;

const uint8_t* CFlashImage::Bytes() const
{
    return m_window->bytes;
}

void CFlashImage::Erase()
{
    m_window->written.Erase(m_window->bytes);
}

void CFlashImage::Write(uint32_t offset, const uint8_t* data, uint32_t count)
{
    // Subtracting after the offset check cannot wrap, whereas offset + count could.
    if (count == 0 || offset >= FLASH_IMAGE_SIZE || count > FLASH_IMAGE_SIZE - offset)
        return;
    std::memcpy(m_window->bytes + offset, data, count);
    m_window->written.Mark(offset, count);
}

uint16_t CFlashImage::Crc(uint32_t offset, uint32_t length) const
{
    if (offset > FLASH_IMAGE_SIZE || length > FLASH_IMAGE_SIZE - offset)
        return 0;
    const uint32_t end = offset + length;
    uint32_t next = offset;
    uint16_t crc = 0;
    m_window->written.ForEachRun(
        [&](uint32_t runOffset, uint32_t runLength)
        {
            // Clips the run to the range asked for. For 0x1000 to 0x2FFF and a run from 0x2000 to
            // 0x3FFF, from is 0x2000 and to is 0x3000: 0x1000 erased bytes are folded in, then
            // 0x1000 are read.
            const uint32_t from = runOffset > next ? runOffset : next;
            const uint32_t to = runOffset + runLength < end ? runOffset + runLength : end;
            if (from >= to)
                return;
            crc = ImageCrc16Erased(from - next, crc);
            crc = ImageCrc16(m_window->bytes + from, to - from, crc);
            next = to;
        });
    return ImageCrc16Erased(end - next, crc);
}
