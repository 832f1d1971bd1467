#include "hexfile/HexScan.h"

#include "hexfile/FlashImage.h"
#include "hexfile/RecordAddressing.h"

#include <cstdio>
#include <vector>

namespace
{
// The flash window as the device's uncached addresses name it: linked there, a firmware's
// bytes read like boot region data, which the bootloader ignores.
constexpr uint32_t UNCACHED_ALIAS_BASE = 0xBD000000;
constexpr uint32_t UNCACHED_ALIAS_END = UNCACHED_ALIAS_BASE + FLASH_IMAGE_SIZE;

bool InUncachedAlias(uint32_t address)
{
    return address >= UNCACHED_ALIAS_BASE && address < UNCACHED_ALIAS_END;
}

// What the records do to the flash window, as the image build places them.
class CPlacementVisitor final : public IHexRecordVisitor
{
public:
    CPlacementVisitor(HexFileReport& report, const CFlashImage& image)
        : m_report(report), m_image(image), m_set(FLASH_IMAGE_SIZE / 64)
    {
    }

    void OnRecord(uint32_t line, const uint8_t* bytes, uint16_t decoded, RecordEffect effect,
                  const DataPlacement& placement) override
    {
        if (decoded == 0)
            return;
        if (decoded >= 4)
            ++m_report.byType[bytes[3] < 6 ? bytes[3] : 6];
        m_report.dataBytes += DataRecordBytes(bytes, decoded);
        switch (effect)
        {
        case RecordEffect::Data:
            ++m_report.placedRecords;
            m_report.placedBytes += placement.count;
            CheckOverlap(line, placement);
            if (placement.clipped)
            {
                ++m_report.clippedRecords;
                Outside(line, bytes, placement, true);
            }
            break;
        case RecordEffect::BootRegion:
            if (InUncachedAlias(placement.recordAddress) && bytes[0] > 0)
            {
                ++m_report.outsideWindow;
                Outside(line, bytes, placement, false);
            }
            else
                ++m_report.bootRegion;
            break;
        case RecordEffect::OutsideWindow:
            // A record of no bytes puts nothing anywhere.
            if (bytes[0] > 0)
            {
                ++m_report.outsideWindow;
                Outside(line, bytes, placement, false);
            }
            break;
        case RecordEffect::Truncated:
            if (decoded >= 4 && bytes[3] == 0)
                ++m_report.truncated;
            break;
        case RecordEffect::Segment:
        case RecordEffect::Linear:
        case RecordEffect::Other:
            break;
        }
    }

private:
    // A data record with bytes outside the window: the device is sent them, no verify sees them.
    void Outside(uint32_t line, const uint8_t* bytes, const DataPlacement& placement, bool partly)
    {
        if (m_report.firstOutsideLine != 0)
            return;
        m_report.firstOutsideLine = line;
        m_report.firstOutsideAddress = placement.recordAddress;
        m_report.firstOutsideBytes = bytes[0];
        m_report.firstOutsidePartly = partly;
    }

    // Called before the record is written: the image still holds what earlier records put there.
    // Flash cannot take a second value without an erase, so the device would end up with
    // neither record's bytes where the two differ.
    void CheckOverlap(uint32_t line, const DataPlacement& placement)
    {
        const uint8_t* image = m_image.Bytes();
        for (uint32_t i = 0; i < placement.count; ++i)
        {
            const uint32_t offset = placement.imageOffset + i;
            uint64_t& word = m_set[offset / 64];
            const uint64_t bit = uint64_t(1) << (offset % 64);
            if ((word & bit) != 0 && image[offset] != placement.data[i] && m_report.firstOverlapLine == 0)
            {
                m_report.firstOverlapLine = line;
                m_report.firstOverlapAddress = FLASH_IMAGE_BASE + offset;
            }
            word |= bit;
        }
    }

    HexFileReport& m_report;
    const CFlashImage& m_image;
    std::vector<uint64_t> m_set; // image bytes some record has set
};

// The last record before `beforeLine` that set the byte at `address`.
class CEarlierWriter final : public IHexRecordVisitor
{
public:
    CEarlierWriter(uint32_t address, uint32_t beforeLine) : m_address(address), m_beforeLine(beforeLine) {}

    void OnRecord(uint32_t line, const uint8_t*, uint16_t, RecordEffect effect,
                  const DataPlacement& placement) override
    {
        if (effect == RecordEffect::Data && line < m_beforeLine && m_address >= placement.address &&
            m_address - placement.address < placement.count)
            m_line = line;
    }
    uint32_t Line() const { return m_line; }

private:
    uint32_t m_address;
    uint32_t m_beforeLine;
    uint32_t m_line = 0;
};
} // namespace

bool ScanHexFile(CHexSource& source, CFlashImage& image, HexFileReport& report)
{
    report = HexFileReport();
    if (!source.IsLoaded())
        return false;
    report = source.Snapshot()->text;
    CPlacementVisitor visitor(report, image);
    uint32_t start = 0;
    uint32_t length = 0;
    uint16_t crc = 0;
    source.BuildFlashImage(image, start, length, crc, &visitor);
    if (report.firstOverlapLine != 0)
    {
        // Rare, and only to name the other line: a second walk (it builds the same image)
        // rather than a line number kept for every byte.
        CEarlierWriter earlier(report.firstOverlapAddress, report.firstOverlapLine);
        source.BuildFlashImage(image, start, length, crc, &earlier);
        report.firstOverlapEarlierLine = earlier.Line();
    }
    report.verifyValid = source.LastBuildValid();
    report.verifyStart = start;
    report.verifyLength = length;
    report.verifyCrc = crc;
    return true;
}

HexRefusal ForcedRefusal(const HexFileReport& report, HexFault fault)
{
    HexRefusal refusal;
    if (fault == HexFault::BadChecksum && report.badChecksums > 0)
    {
        refusal.fault = fault;
        refusal.line = report.firstBadChecksumLine;
    }
    else if (fault == HexFault::OutsideWindow && report.firstOutsideLine != 0)
    {
        refusal.fault = fault;
        refusal.line = report.firstOutsideLine;
        refusal.address = report.firstOutsideAddress;
        refusal.bytes = report.firstOutsideBytes;
        refusal.partly = report.firstOutsidePartly;
    }
    else if (fault == HexFault::NoEndOfFile && report.endOfFileLine == 0)
    {
        refusal.fault = fault;
        refusal.otherLine = report.lastLine;
    }
    return refusal;
}

HexRefusal FirstRefusal(const HexFileReport& report, bool force)
{
    HexRefusal refusal;
    const auto consider = [&refusal](const HexRefusal& candidate)
    {
        if (candidate.fault == HexFault::None)
            return;
        if (refusal.fault == HexFault::None || candidate.line < refusal.line ||
            (candidate.line == refusal.line && candidate.fault < refusal.fault))
            refusal = candidate;
    };
    if (report.malformed > 0)
    {
        HexRefusal malformed;
        malformed.fault = report.firstMalformed;
        malformed.line = report.firstMalformedLine;
        malformed.characters = report.firstMalformedCharacters;
        malformed.stray = report.firstDamagedStray;
        malformed.bytes = report.firstUnknownType;
        consider(malformed);
    }
    // A fault of two lines: where it shows, and the line it is measured against.
    const auto betweenLines = [&](HexFault fault, uint32_t line, uint32_t otherLine, uint32_t address)
    {
        HexRefusal candidate;
        candidate.fault = line != 0 ? fault : HexFault::None;
        candidate.line = line;
        candidate.otherLine = otherLine;
        candidate.address = address;
        consider(candidate);
    };
    betweenLines(HexFault::AfterEndOfFile, report.firstAfterEndOfFile, report.endOfFileLine, 0);
    betweenLines(HexFault::Overlap, report.firstOverlapLine, report.firstOverlapEarlierLine,
                 report.firstOverlapAddress);
    if (!force)
    {
        consider(ForcedRefusal(report, HexFault::BadChecksum));
        consider(ForcedRefusal(report, HexFault::OutsideWindow));
    }
    // The whole file's reasons, once no line has one.
    if (refusal.fault == HexFault::None && !report.verifyValid)
        refusal.fault = HexFault::NoDataInWindow;
    if (refusal.fault == HexFault::None && !force)
        refusal = ForcedRefusal(report, HexFault::NoEndOfFile);
    return refusal;
}

std::string FlashWindowText()
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X-0x%08X", FLASH_IMAGE_BASE, FLASH_IMAGE_END - 1);
    return text;
}

std::string DescribeRefusal(const HexRefusal& refusal)
{
    char text[160];
    switch (refusal.fault)
    {
    case HexFault::None:
        return {};
    case HexFault::LineTooLong:
        std::snprintf(text, sizeof text, "line %u: record line too long to send (%u characters, at most %u)",
                      refusal.line, refusal.characters, ENGINE_LINE_LIMIT - 2);
        return text;
    case HexFault::DamagedRecord:
        std::snprintf(text, sizeof text, "line %u: damaged record: %s before its ':'", refusal.line,
                      refusal.stray.c_str());
        return text;
    case HexFault::UnknownType:
        std::snprintf(text, sizeof text, "line %u: record type %u is none of Intel HEX's (0 to 5)",
                      refusal.line, refusal.bytes);
        return text;
    case HexFault::AfterEndOfFile:
        std::snprintf(text, sizeof text, "line %u: record after the end-of-file record on line %u",
                      refusal.line, refusal.otherLine);
        return text;
    case HexFault::Overlap:
        std::snprintf(text, sizeof text,
                      "line %u: data at 0x%08X differs from what line %u put there (flash takes one value)",
                      refusal.line, refusal.address, refusal.otherLine);
        return text;
    case HexFault::NoEndOfFile:
        std::snprintf(text, sizeof text,
                      "no end-of-file record: the file ends after line %u, as a file cut short does",
                      refusal.otherLine);
        return text;
    case HexFault::EmptyRecord:
        std::snprintf(text, sizeof text, "line %u: nothing after ':'", refusal.line);
        return text;
    case HexFault::NotHexPairs:
        std::snprintf(text, sizeof text, "line %u: not a record of hexadecimal digit pairs", refusal.line);
        return text;
    case HexFault::LengthMismatch:
        std::snprintf(text, sizeof text, "line %u: the record's length does not match its byte count",
                      refusal.line);
        return text;
    case HexFault::BadChecksum:
        std::snprintf(text, sizeof text, "line %u: bad record checksum", refusal.line);
        return text;
    case HexFault::OutsideWindow:
        if (refusal.partly)
            std::snprintf(text, sizeof text,
                          "line %u: data at 0x%08X-0x%08X lies partly outside the flash window", refusal.line,
                          refusal.address, refusal.address + refusal.bytes - 1);
        else
            std::snprintf(text, sizeof text, "line %u: data at 0x%08X lies outside the flash window",
                          refusal.line, refusal.address);
        return text + (" " + FlashWindowText()) +
               (InUncachedAlias(refusal.address) ? " (at its uncached alias, which the bootloader ignores)"
                                                 : "");
    case HexFault::NoDataInWindow:
        return "no data record lands in the flash window " + FlashWindowText() +
               ": nothing could be verified";
    }
    return {};
}
