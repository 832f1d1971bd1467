#pragma once
#include <cstdint>

#include "hexfile/FlashImage.h"

// Which 1 KiB pages of a flash window (FLASH_IMAGE_SIZE bytes) were written since it last held
// only 0xFF, so that erasing it costs what was written rather than the whole 5 MiB.
class CWrittenPages
{
public:
    // Not PAGE_SIZE: the C library of some systems (WebAssembly's among them) defines that.
    static constexpr uint32_t PAGE_BYTES = 1024;
    static constexpr uint32_t PAGE_COUNT = FLASH_IMAGE_SIZE / PAGE_BYTES;

    // Every page counts as written: a window of unknown content.
    constexpr CWrittenPages() { MarkAll(); }

    // Window offsets [offset, offset + count), which must lie inside the window.
    void Mark(uint32_t offset, uint32_t count);
    constexpr void MarkAll()
    {
        for (uint64_t& word : m_words)
            word = ~uint64_t(0);
    }
    void Clear();
    // Fills every written page of `window` with 0xFF; afterwards none counts as written.
    void Erase(uint8_t* window);
    // Calls visit(firstOffset, byteCount) for each run of consecutive written pages.
    template <typename Visit> void ForEachRun(Visit visit) const;

private:
    static constexpr uint32_t WORD_BITS = 64;
    uint64_t m_words[PAGE_COUNT / WORD_BITS] = {};
};

template <typename Visit> void CWrittenPages::ForEachRun(Visit visit) const
{
    uint32_t page = 0;
    while (page < PAGE_COUNT)
    {
        const uint64_t word = m_words[page / WORD_BITS] >> (page % WORD_BITS);
        if (word == 0)
        {
            page = (page / WORD_BITS + 1) * WORD_BITS; // the rest of this word is clear
            continue;
        }
        page += static_cast<uint32_t>(__builtin_ctzll(word));
        const uint32_t first = page;
        while (page < PAGE_COUNT && ((m_words[page / WORD_BITS] >> (page % WORD_BITS)) & 1u) != 0)
            ++page;
        visit(first * PAGE_BYTES, (page - first) * PAGE_BYTES);
    }
}
