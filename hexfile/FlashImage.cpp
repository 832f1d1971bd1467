#include "hexfile/FlashImage.h"

#include "hexfile/ImageCrc.h"
#include "hexfile/WrittenPages.h"

#include <cstring>

namespace
{
// Static storage: never allocated per build, and no allocation can fail at run time. It starts
// as zeros with every page counted as written, so the first erase fills it whole.
uint8_t g_flashImage[FLASH_IMAGE_SIZE];
constinit CWrittenPages g_written;
} // namespace

uint8_t* FlashImage()
{
    g_written.MarkAll();
    return g_flashImage;
}

const uint8_t* FlashImageBytes()
{
    return g_flashImage;
}

void EraseFlashImage()
{
    g_written.Erase(g_flashImage);
}

void WriteFlashImage(uint32_t offset, const uint8_t* data, uint32_t count)
{
    if (count == 0 || offset >= FLASH_IMAGE_SIZE || count > FLASH_IMAGE_SIZE - offset)
        return;
    std::memcpy(g_flashImage + offset, data, count);
    g_written.Mark(offset, count);
}

uint16_t FlashImageCrc(uint32_t offset, uint32_t length)
{
    if (offset > FLASH_IMAGE_SIZE || length > FLASH_IMAGE_SIZE - offset)
        return 0;
    const uint32_t end = offset + length;
    uint32_t next = offset;
    uint16_t crc = 0;
    g_written.ForEachRun(
        [&](uint32_t runOffset, uint32_t runLength)
        {
            const uint32_t from = runOffset > next ? runOffset : next;
            const uint32_t to = runOffset + runLength < end ? runOffset + runLength : end;
            if (from >= to)
                return;
            crc = ImageCrc16Erased(from - next, crc);
            crc = ImageCrc16(g_flashImage + from, to - from, crc);
            next = to;
        });
    return ImageCrc16Erased(end - next, crc);
}
