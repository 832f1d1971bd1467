#include "hexfile/WrittenPages.h"

#include <cstring>

static_assert(FLASH_IMAGE_SIZE % (CWrittenPages::PAGE_BYTES * 64) == 0, "whole words of pages");

void CWrittenPages::Mark(uint32_t offset, uint32_t count)
{
    if (count == 0)
        return;
    const uint32_t last = (offset + count - 1) / PAGE_BYTES;
    for (uint32_t page = offset / PAGE_BYTES; page <= last; ++page)
        m_words[page / WORD_BITS] |= uint64_t(1) << (page % WORD_BITS);
}

void CWrittenPages::Clear()
{
    for (uint64_t& word : m_words)
        word = 0;
}

void CWrittenPages::Erase(uint8_t* window)
{
    ForEachRun([window](uint32_t offset, uint32_t count) { std::memset(window + offset, 0xFF, count); });
    Clear();
}
