#pragma once
#include <cstdint>

// The device's application flash window, laid out for verification.
constexpr uint32_t FLASH_IMAGE_SIZE = 0x500000;   // 5 MiB
constexpr uint32_t FLASH_IMAGE_BASE = 0x9D000000; // image byte i stands for this address + i
constexpr uint32_t FLASH_IMAGE_END = FLASH_IMAGE_BASE + FLASH_IMAGE_SIZE;
constexpr uint32_t BOOT_REGION_START = 0x9FC00000; // data at or above is never laid out

// The process's one image, allocated once, FLASH_IMAGE_SIZE bytes.
uint8_t* FlashImage();
