#include "hexfile/FlashImage.h"

namespace
{
// Static storage: never allocated per build, and no allocation can fail at run time.
uint8_t g_flashImage[FLASH_IMAGE_SIZE];
} // namespace

uint8_t* FlashImage()
{
    return g_flashImage;
}
