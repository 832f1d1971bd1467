#include "hexfile/HexText.h"

#include "hexfile/RecordAddressing.h"

#include <cstdio>
#include <string>

namespace
{
constexpr uint8_t RECORD_END_OF_FILE = 1;
constexpr uint8_t RECORD_LAST_TYPE = 5; // start linear address
// ":00000001FF", the shortest record, has ten digits after its colon.
constexpr uint32_t SHORTEST_RECORD_DIGITS = 10;

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// What stands right before the colon at `colon`, as an operator can find it in an editor.
std::string StrayBefore(const char* text, uint32_t colon)
{
    const auto bytesBefore = [&](const char* bytes, uint32_t count)
    { return colon >= count && std::string(text + colon - count, count) == std::string(bytes, count); };
    if (bytesBefore("\xEF\xBB\xBF", 3))
        return "a byte-order mark (EF BB BF)";
    if (bytesBefore("\xC2\xA0", 2))
        return "a no-break space (C2 A0)";
    const auto c = static_cast<unsigned char>(text[colon - 1]);
    char described[32];
    switch (c)
    {
    case 0x00:
        return "a NUL byte (00)";
    case 0x0B:
        return "a vertical tab (0B)";
    case 0x0C:
        return "a form feed (0C)";
    case '\r':
        return "a carriage return (0D)";
    default:
        if (c > 0x20 && c < 0x7F)
            std::snprintf(described, sizeof described, "'%c'", c);
        else
            std::snprintf(described, sizeof described, "the byte %02X", c);
        return described;
    }
}
} // namespace

void CHexTextCheck::OnPiece(const HexPiece& line, const uint8_t* bytes)
{
    if (!line.continuation)
        StartLine(line);
    else
        m_characters += line.length;
    if (line.record && line.trailingBlanks && m_report.trailingBlankRecords++ == 0)
        m_report.firstTrailingBlankLine = m_lineNumber;
    if (m_lineIsRecord && (line.cut || line.continuation))
        Malformed(HexFault::LineTooLong); // the program step would send it in pieces
    if (m_lineIsRecord && !m_pieces)
        CheckRecord(line, bytes);
    if (!m_lineIsRecord && !line.continuation)
        CheckText(line);
}

void CHexTextCheck::Finish()
{
    EndLine();
    m_report.lastLine = m_lineNumber;
}

void CHexTextCheck::EndLine()
{
    if (m_report.firstMalformed == HexFault::LineTooLong && m_report.firstMalformedLine == m_lineNumber)
        m_report.firstMalformedCharacters = m_characters;
}

void CHexTextCheck::StartLine(const HexPiece& line)
{
    EndLine();
    ++m_report.lines;
    m_lineNumber = line.number;
    m_characters = line.length;
    m_pieces = line.cut;
    m_lineIsRecord = line.record;
    if (line.record)
    {
        ++m_report.records;
        // Two files joined, or a tail after the end: the device would be sent what the
        // file's own end says is no part of it.
        if (m_report.endOfFileLine != 0 && m_report.firstAfterEndOfFile == 0)
            m_report.firstAfterEndOfFile = m_lineNumber;
    }
    else if (line.indent == line.length && !line.cut)
        ++m_report.blankLines;
    else
        ++m_report.nonRecordLines;
    if (line.record && line.indent > 0 && m_report.indentedRecords++ == 0)
        m_report.firstIndentedLine = m_lineNumber;
}

void CHexTextCheck::Malformed(HexFault fault)
{
    if (m_flagged == m_lineNumber)
        return;
    m_flagged = m_lineNumber;
    if (m_report.malformed++ == 0)
    {
        m_report.firstMalformed = fault;
        m_report.firstMalformedLine = m_lineNumber;
    }
}

void CHexTextCheck::CheckRecord(const HexPiece& line, const uint8_t* bytes)
{
    const uint32_t digits = line.characters - 1;
    if (digits == 0)
        return Malformed(HexFault::EmptyRecord);
    bool allHex = digits % 2 == 0;
    for (uint32_t i = 1; allHex && i <= digits; ++i)
        allHex = IsHexDigit(line.text[i]);
    if (!allHex)
        return Malformed(HexFault::NotHexPairs);
    if (line.decoded < 5 || line.decoded != bytes[0] + 5u)
        return Malformed(HexFault::LengthMismatch);
    if (bytes[3] > RECORD_LAST_TYPE)
    {
        if (m_report.malformed == 0)
            m_report.firstUnknownType = bytes[3];
        return Malformed(HexFault::UnknownType);
    }
    if (bytes[3] == RECORD_END_OF_FILE && m_report.endOfFileLine == 0)
        m_report.endOfFileLine = m_lineNumber;
    if (!RecordChecksumOk(bytes, line.decoded) && m_report.badChecksums++ == 0)
        m_report.firstBadChecksumLine = m_lineNumber;
}

void CHexTextCheck::CheckText(const HexPiece& line)
{
    // Text stays skipped; but a colon with a record's worth of digits behind it is a record
    // that something else got in front of, and reading it as text would shift every byte
    // after a lost address record.
    for (uint32_t colon = 0; colon < line.characters; ++colon)
    {
        if (line.text[colon] != ':')
            continue;
        uint32_t digits = 0;
        while (colon + 1 + digits < line.characters && IsHexDigit(line.text[colon + 1 + digits]))
            ++digits;
        if (digits < SHORTEST_RECORD_DIGITS)
            continue;
        const bool first = m_report.malformed == 0;
        Malformed(HexFault::DamagedRecord);
        if (first)
            m_report.firstDamagedStray = colon > 0 ? StrayBefore(line.text, colon) : std::string("nothing");
        return;
    }
}
