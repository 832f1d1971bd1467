#pragma once
#include "hexfile/HexReport.h"
#include "hexfile/HexSource.h"

#include <cstdint>

// Judges the text of a hex file piece by piece as its one read delivers it, into the text part
// of a report: what kind each line is, what editors added, and the record lines the loader
// cannot send as they stand.
class CHexTextCheck
{
public:
    explicit CHexTextCheck(HexFileReport& report) : m_report(report) {}

    // `bytes`: the piece's decoded record, when it is one.
    void OnPiece(const HexPiece& line, const uint8_t* bytes);
    // After the last piece.
    void Finish();

private:
    void StartLine(const HexPiece& line);
    void EndLine();
    void Malformed(HexFault fault);
    void CheckRecord(const HexPiece& line, const uint8_t* bytes);
    // A line of text that holds a record behind something else.
    void CheckText(const HexPiece& line);

    HexFileReport& m_report;
    uint32_t m_lineNumber = 0;
    uint32_t m_characters = 0;
    uint32_t m_flagged = 0; // the line already counted as malformed
    bool m_pieces = false;  // the line came in more than one piece
    bool m_lineIsRecord = false;
};
