#pragma once
#include <cstdint>

// The device's application flash window, laid out for verification.
constexpr uint32_t FLASH_IMAGE_SIZE = 0x500000;   // 5 MiB
constexpr uint32_t FLASH_IMAGE_BASE = 0x9D000000; // image byte i stands for this address + i
constexpr uint32_t FLASH_IMAGE_END = FLASH_IMAGE_BASE + FLASH_IMAGE_SIZE;
constexpr uint32_t BOOT_REGION_START = 0x9FC00000; // data at or above is never laid out

// The process's one image, allocated once, FLASH_IMAGE_SIZE bytes. Writable for whoever lays
// bytes out by hand; since what they write is not known, the next erase covers the whole image.
uint8_t* FlashImage();
// The image as the last build left it, for reading.
const uint8_t* FlashImageBytes();
// Puts 0xFF back into every byte written since the image last held only 0xFF: an erase costs
// what the previous build wrote, not the whole 5 MiB.
void EraseFlashImage();
// Copies `count` bytes to image offset `offset`; [offset, offset + count) must lie inside.
void WriteFlashImage(uint32_t offset, const uint8_t* data, uint32_t count);
// ComputeCrc16 of image offsets [offset, offset + length), inside the image. Stretches never
// written since the last erase are known to hold 0xFF and are folded in without reading them.
uint16_t FlashImageCrc(uint32_t offset, uint32_t length);
