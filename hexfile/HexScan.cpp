/*
 * Checks a hex file in one pass while its flash image is built, and turns the findings into the
 * first reason to refuse it. ScanHexFile passes a CReportVisitor to BuildFlashImage, which reports
 * lines through OnLine; the visitor counts them and keeps the first line of each kind of fault.
 * FirstRefusal then picks the earliest fault from the finished report, and DescribeRefusal words
 * it. A long line arrives in several pieces, so the visitor carries state from one piece to the
 * next and needs Finish after the last.
 */
#include "hexfile/HexScan.h"

#include "hexfile/FlashImage.h"
#include "hexfile/RecordAddressing.h"

#include <cstdio>

namespace
{
bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

class CReportVisitor final : public IHexLineVisitor
{
public:
    explicit CReportVisitor(HexFileReport& report) : m_report(report) {}

    void OnLine(const HexPiece& line, const uint8_t* bytes, RecordEffect effect,
                const DataPlacement& placement) override
    {
        // Only a line's first piece opens a new line; later pieces add to its length, so
        // m_characters ends as the length of the whole line.
        if (!line.continuation)
            StartLine(line);
        else
            m_characters += line.length;
        // The postfix increment makes the condition true only for the first such record, whose
        // line number is kept.
        if (line.record && line.trailingBlanks && m_report.trailingBlankRecords++ == 0)
            m_report.firstTrailingBlankLine = m_lineNumber;
        if (m_lineIsRecord && (line.cut || line.continuation))
            Malformed(HexFault::LineTooLong); // the program step would send it in pieces
        // A record in pieces is already flagged as too long, and no single piece holds all of its
        // bytes, so the format checks are skipped.
        if (m_lineIsRecord && !m_pieces)
            CheckRecord(line, bytes);
        if (line.record && line.decoded > 0)
            CountEffect(line, bytes, effect, placement);
    }

    void Finish()
    {
        if (m_report.firstMalformed == HexFault::LineTooLong && m_report.firstMalformedLine == m_lineNumber)
            m_report.firstMalformedCharacters = m_characters;
    }

private:
    void StartLine(const HexPiece& line)
    {
        // Must run before the line number and length are replaced: the full length of an overlong
        // line is known only when the next line starts or the file ends.
        Finish();
        ++m_report.lines;
        m_lineNumber = line.number;
        m_characters = line.length;
        m_pieces = line.cut;
        m_lineIsRecord = line.record;
        // A line of nothing but blanks has an indent equal to its length. When such a piece is
        // cut, more text may follow, so it counts as a non-record line.
        if (line.record)
            ++m_report.records;
        else if (line.indent == line.length && !line.cut)
            ++m_report.blankLines;
        else
            ++m_report.nonRecordLines;
        if (line.record && line.indent > 0 && m_report.indentedRecords++ == 0)
            m_report.firstIndentedLine = m_lineNumber;
    }

    // A data record with bytes outside the window: the device is sent them, no verify sees them.
    void Outside(const uint8_t* bytes, const DataPlacement& placement, bool partly)
    {
        if (m_report.firstOutsideLine != 0)
            return;
        m_report.firstOutsideLine = m_lineNumber;
        m_report.firstOutsideAddress = placement.recordAddress;
        m_report.firstOutsideBytes = bytes[0];
        m_report.firstOutsidePartly = partly;
    }

    void Malformed(HexFault fault)
    {
        // A record line that comes in three pieces gets here three times but counts once.
        if (m_flagged == m_lineNumber)
            return;
        m_flagged = m_lineNumber;
        if (m_report.malformed++ == 0)
        {
            m_report.firstMalformed = fault;
            m_report.firstMalformedLine = m_lineNumber;
        }
    }

    void CheckRecord(const HexPiece& line, const uint8_t* bytes)
    {
        const uint32_t digits = line.characters - 1;
        if (digits == 0)
            return Malformed(HexFault::EmptyRecord);
        bool allHex = digits % 2 == 0;
        for (uint32_t i = 1; allHex && i <= digits; ++i)
            allHex = IsHexDigit(line.text[i]);
        if (!allHex)
            return Malformed(HexFault::NotHexPairs);
        // A whole record has 5 bytes besides its data: the count, two for the address, the type
        // and the checksum. With a count of 0x10, exactly 21 bytes must have been decoded.
        if (line.decoded < 5 || line.decoded != bytes[0] + 5u)
            return Malformed(HexFault::LengthMismatch);
        // Counted apart from malformed records, because FirstRefusal passes over bad checksums
        // when forced.
        if (!RecordChecksumOk(bytes, line.decoded) && m_report.badChecksums++ == 0)
            m_report.firstBadChecksumLine = m_lineNumber;
    }

    void CountEffect(const HexPiece& line, const uint8_t* bytes, RecordEffect effect,
                     const DataPlacement& placement)
    {
        // bytes[3] is the record type: 0 to 5 have their own counters, and the rest share slot 6.
        // With fewer than 4 bytes decoded there is no type to read.
        if (line.decoded >= 4)
            ++m_report.byType[bytes[3] < 6 ? bytes[3] : 6];
        m_report.dataBytes += DataRecordBytes(bytes, line.decoded);
        switch (effect)
        {
        case RecordEffect::Data:
            ++m_report.placedRecords;
            m_report.placedBytes += placement.count;
            if (placement.clipped)
            {
                ++m_report.clippedRecords;
                Outside(bytes, placement, true);
            }
            break;
        case RecordEffect::BootRegion:
            ++m_report.bootRegion;
            break;
        case RecordEffect::OutsideWindow:
            // A record of no bytes puts nothing anywhere.
            if (bytes[0] > 0)
            {
                ++m_report.outsideWindow;
                Outside(bytes, placement, false);
            }
            break;
        case RecordEffect::Truncated:
            // Only data records count here, and the length test keeps bytes[3] from being read
            // when it was not decoded.
            if (line.decoded >= 4 && bytes[3] == 0)
                ++m_report.truncated;
            break;
        case RecordEffect::Segment:
        case RecordEffect::Linear:
        case RecordEffect::Other:
            break;
        }
    }

    HexFileReport& m_report;
    uint32_t m_lineNumber = 0;
    uint32_t m_characters = 0;
    uint32_t m_flagged = 0; // the line already counted as malformed
    bool m_pieces = false;  // the line came in more than one piece
    bool m_lineIsRecord = false;
};
} // namespace

bool ScanHexFile(CHexSource& source, CFlashImage& image, HexFileReport& report)
{
    // Cleared before the load check, so a failed scan leaves an empty report instead of old
    // results.
    report = HexFileReport();
    if (!source.IsLoaded())
        return false;
    CReportVisitor visitor(report);
    uint32_t start = 0;
    uint32_t length = 0;
    uint16_t crc = 0;
    source.BuildFlashImage(image, start, length, crc, &visitor);
    // No further line comes to close the last one, so its length is stored here.
    visitor.Finish();
    report.byteOrderMark = source.ByteOrderMark();
    report.verifyValid = source.LastBuildValid();
    report.verifyStart = start;
    report.verifyLength = length;
    report.verifyCrc = crc;
    return true;
}

// The fault stays None when the report holds nothing of this kind; consider in FirstRefusal skips
// such a result.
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
    return refusal;
}

HexRefusal FirstRefusal(const HexFileReport& report, bool force)
{
    HexRefusal refusal;
    const auto consider = [&refusal](const HexRefusal& candidate)
    {
        if (candidate.fault == HexFault::None)
            return;
        // The lowest line wins. When one line has two faults, the lower HexFault value wins, so
        // the order in which candidates are offered does not matter.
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
        consider(malformed);
    }
    if (!force)
    {
        consider(ForcedRefusal(report, HexFault::BadChecksum));
        consider(ForcedRefusal(report, HexFault::OutsideWindow));
    }
    // Not waived by force, and used only when no line is at fault.
    if (refusal.fault == HexFault::None && !report.verifyValid)
        refusal.fault = HexFault::NoDataInWindow;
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
        // The last address shown is inclusive: 16 bytes at 0x9D4FFFF8 appear as
        // 0x9D4FFFF8-0x9D500007, while the window ends at 0x9D4FFFFF.
        if (refusal.partly)
            std::snprintf(text, sizeof text,
                          "line %u: data at 0x%08X-0x%08X lies partly outside the flash window", refusal.line,
                          refusal.address, refusal.address + refusal.bytes - 1);
        else
            std::snprintf(text, sizeof text, "line %u: data at 0x%08X lies outside the flash window",
                          refusal.line, refusal.address);
        return text + (" " + FlashWindowText());
    case HexFault::NoDataInWindow:
        return "no data record lands in the flash window " + FlashWindowText() +
               ": nothing could be verified";
    }
    return {};
}
