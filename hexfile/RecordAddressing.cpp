#include "hexfile/RecordAddressing.h"

#include "hexfile/FlashImage.h"

namespace
{
constexpr uint8_t RECORD_DATA = 0;
constexpr uint8_t RECORD_SEGMENT = 2;
constexpr uint8_t RECORD_LINEAR = 4;
constexpr uint32_t RECORD_HEADER = 4; // byte count, address high, address low, type
constexpr uint32_t TOP_BIT = 0x80000000u;
} // namespace

uint32_t CRecordAddressing::DataAddress(const uint8_t* record) const
{
    const uint32_t recordAddress = (uint32_t(record[1]) << 8) | record[2];
    return (m_linearPart + m_segmentPart + recordAddress) | TOP_BIT;
}

RecordEffect CRecordAddressing::Apply(const uint8_t* record, uint32_t length, DataPlacement& placement)
{
    if (record == nullptr || length < RECORD_HEADER)
        return RecordEffect::Truncated;

    const uint8_t type = record[3];
    if (type == RECORD_DATA)
    {
        const uint32_t count = record[0];
        // Only bytes the line really delivered may be used; a short record is dropped whole
        // rather than half-placed, so the image never holds bytes the file did not spell.
        if (length < RECORD_HEADER + count)
            return RecordEffect::Truncated;

        const uint32_t address = DataAddress(record);
        placement.recordAddress = address;
        if (address >= BOOT_REGION_START)
            return RecordEffect::BootRegion;

        // address < 0x9FC00000 and count <= 255, so address + count cannot wrap.
        const uint32_t recordEnd = address + count;
        const uint32_t first = address < FLASH_IMAGE_BASE ? FLASH_IMAGE_BASE : address;
        const uint32_t last = recordEnd > FLASH_IMAGE_END ? FLASH_IMAGE_END : recordEnd;
        const bool emptyInside = count == 0 && address >= FLASH_IMAGE_BASE && address < FLASH_IMAGE_END;
        if (first >= last && !emptyInside)
            return RecordEffect::OutsideWindow;

        placement.address = first;
        placement.imageOffset = first - FLASH_IMAGE_BASE;
        placement.data = record + RECORD_HEADER + (first - address);
        placement.count = emptyInside ? 0 : last - first;
        placement.clipped = placement.count != count;
        return RecordEffect::Data;
    }

    if (type == RECORD_SEGMENT || type == RECORD_LINEAR)
    {
        if (length < RECORD_HEADER + 2)
            return RecordEffect::Truncated;
        const uint32_t value = (uint32_t(record[4]) << 8) | record[5];
        if (type == RECORD_SEGMENT)
        {
            m_segmentPart = value << 4;
            m_linearPart = 0;
            return RecordEffect::Segment;
        }
        m_linearPart = value << 16;
        m_segmentPart = 0;
        return RecordEffect::Linear;
    }

    // End of file, start addresses and unknown types all drop the extended address.
    m_segmentPart = 0;
    m_linearPart = 0;
    return RecordEffect::Other;
}

bool RecordChecksumOk(const uint8_t* record, uint32_t length)
{
    if (record == nullptr || length < RECORD_HEADER + 1 || length != record[0] + RECORD_HEADER + 1u)
        return false;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum = uint8_t(sum + record[i]);
    return sum == 0;
}
