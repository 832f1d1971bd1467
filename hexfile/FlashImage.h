#pragma once
#include <cstdint>
#include <memory>

// The device's application flash window, laid out for verification.
constexpr uint32_t FLASH_IMAGE_SIZE = 0x500000;   // 5 MiB
constexpr uint32_t FLASH_IMAGE_BASE = 0x9D000000; // image byte i stands for this address + i
constexpr uint32_t FLASH_IMAGE_END = FLASH_IMAGE_BASE + FLASH_IMAGE_SIZE;
constexpr uint32_t BOOT_REGION_START = 0x9FC00000; // data at or above is never laid out

// One flash window laid out from a file: FLASH_IMAGE_SIZE bytes, allocated once by whoever
// lays the file out and kept as long as it serves. Boards that flash one file share one image,
// read only. It starts as 0xFF throughout, as an erased device does.
class CFlashImage
{
public:
    CFlashImage();
    ~CFlashImage();
    CFlashImage(const CFlashImage&) = delete;
    CFlashImage& operator=(const CFlashImage&) = delete;

    // FLASH_IMAGE_SIZE bytes.
    const uint8_t* Bytes() const;
    // Puts 0xFF back into every byte written since the image last held only 0xFF: an erase
    // costs what the previous build wrote, not the whole 5 MiB.
    void Erase();
    // Copies `count` bytes to image offset `offset`; nothing unless [offset, offset + count)
    // lies inside.
    void Write(uint32_t offset, const uint8_t* data, uint32_t count);
    // ComputeCrc16 of image offsets [offset, offset + length); 0 when that reaches outside.
    // Stretches never written since the last erase are known to hold 0xFF and are folded in
    // without reading them.
    uint16_t Crc(uint32_t offset, uint32_t length) const;

private:
    struct Window; // the bytes and which pages of them were written
    std::unique_ptr<Window> m_window;
};
