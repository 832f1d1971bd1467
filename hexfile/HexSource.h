#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "hexfile/FileReader.h"
#include "hexfile/RecordAddressing.h"

constexpr uint32_t HEX_LINE_BUFFER_SIZE = 1000;
constexpr uint32_t ENGINE_LINE_LIMIT = 995; // at most 496 decoded bytes per line
constexpr uint32_t RECORD_BUFFER_SIZE = (ENGINE_LINE_LIMIT - 2) / 2;
constexpr uint32_t COUNT_PIECE_LIMIT = 255; // line counting reads pieces of at most 254 chars

// Decodes hexadecimal pairs from `text` into destination[k] for pair k; stops before the first
// pair holding the terminating NUL and never writes at or past destination[capacity].
// A pair not starting with a hex digit stores nothing but counts. Returns pairs taken.
uint16_t DecodeHexPairs(const char* text, uint8_t* destination, uint32_t capacity);

// The data bytes a decoded record carries: its byte count for a data record (type 0), 0 for any
// other record or one too short to say. Progress counts these on both sides of the link.
inline uint32_t DataRecordBytes(const uint8_t* record, uint32_t decoded)
{
    return decoded >= 4 && record[3] == 0 ? record[0] : 0;
}

// One piece of the file as a read delivered it. A line longer than the read's limit comes in
// several pieces. A record is a line whose first character other than blanks (spaces, tabs) is
// ':' (a later piece of a cut line: whose first character is). Editors add blanks around
// records, so the blanks before its colon and, where the line ends in the piece, the blanks and
// carriage returns after its last digit are no part of it: it decodes as the bare line would.
struct HexPiece
{
    uint32_t number = 0;         // the file line the piece belongs to, from 1
    const char* text = "";       // the piece without its line end (a record: from its colon, bare)
    uint32_t characters = 0;     // characters in `text`
    uint32_t length = 0;         // characters the read took, line end not counted
    uint32_t indent = 0;         // blanks that start a line (none in a continuation)
    bool continuation = false;   // a later piece of a line cut by the limit
    bool cut = false;            // the line goes on past this piece
    bool record = false;         // the piece is a record
    bool trailingBlanks = false; // blanks after the record's last digit were left out
    uint16_t decoded = 0;        // bytes decoded from a record piece
};

class CFlashImage;
class CHexSource;

// Sees every piece of the file in order while the image is built from it, with what the record
// did to the flash window. `placement` is filled as CRecordAddressing::Apply fills it for
// `effect`; `effect` means nothing for a piece that is not a record.
class IHexLineVisitor
{
public:
    virtual void OnLine(const HexPiece& line, const uint8_t* bytes, RecordEffect effect,
                        const DataPlacement& placement) = 0;

protected:
    ~IHexLineVisitor() = default;
};

// The operator's Intel HEX file, handed out line by line as decoded records.
class CHexSource
{
public:
    CHexSource() = default;
    ~CHexSource();
    CHexSource(const CHexSource&) = delete;
    CHexSource& operator=(const CHexSource&) = delete;

    // Opens `path` (closing a file loaded earlier) and counts its lines. False when it cannot
    // be opened or is not a regular file; the source is then Unloaded. The dialog's
    // LoadHexFile asks for the path, then calls this.
    bool LoadFile(const std::string& path);
    bool IsLoaded() const { return m_loaded; }
    // Closes the file; the source is Unloaded, its path kept.
    void Unload();
    // Back to the first line, lines read 0. False when no file is open.
    bool Rewind();
    // Reads one line of at most limit-1 characters (limit <= 1000) and decodes the record
    // after its colon into destination, which must hold (limit-2)/2 bytes. Returns the
    // decoded count; 0 at end of file, for a line that is not a record, or without a file.
    // The limit counts every character read, blanks around the record included.
    uint16_t ReadNextRecord(uint8_t* destination, uint32_t limit);
    // ReadNextRecord that goes on past lines that are not records (blank lines, text, a
    // lone colon) to the next record; 0 only at the end of the file. The program step and
    // the image build both read this way, so they see the same records.
    uint16_t ReadNextRecordSkipping(uint8_t* destination, uint32_t limit);
    // Reads one piece as ReadNextRecord does and says what it was. False at the end of file.
    bool ReadLine(uint8_t* destination, uint32_t limit, HexPiece& line);

    uint32_t TotalLines() const { return m_totalLines; }
    uint32_t LinesRead() const { return m_linesRead.load(std::memory_order_relaxed); }
    const std::string& Path() const { return m_path; }
    int LastErrno() const { return m_lastErrno; }
    // The file starts with a UTF-8 byte-order mark, which every read leaves out.
    bool ByteOrderMark() const { return m_byteOrderMark; }

    // Lays the whole file out in `image` and reports the verify range and its CRC.
    // Returns the CRC. It reads every record the program step sends, with the same line
    // limit, so the range covers every programmed byte inside the window. Never reads or
    // writes outside the image. LastBuildValid() is false when no file was open or no data
    // record landed in the window: start is then FLASH_IMAGE_BASE, length 0 and CRC 0, and
    // verification must count as failed. `visitor`, if given, sees every piece on the way.
    uint16_t BuildFlashImage(CFlashImage& image, uint32_t& start, uint32_t& length, uint16_t& crc,
                             IHexLineVisitor* visitor = nullptr);
    bool LastBuildValid() const { return m_lastBuildValid; }

private:
    // Reads at most max-1 characters up to and including a line feed into m_lineBuffer,
    // CR LF read as LF. Returns characters read (0 at end of file).
    uint32_t ReadPiece(uint32_t max);
    // The next character without taking it; -1 at the end of the file.
    int PeekCharacter();
    // Reads the next block of the file; false at its end (or on an error, which is noted).
    bool Refill();
    void RestartFile();
    void RestartLines();

    // The file is read in blocks through this buffer rather than a character at a time.
    static constexpr uint32_t READ_BLOCK = 16384;

    std::string m_path;
    CFileReader m_file;
    uint64_t m_fileOffset = 0;   // where the next block starts
    uint32_t m_readPosition = 0; // next unread character of m_readBuffer
    uint32_t m_readEnd = 0;      // characters in m_readBuffer
    bool m_atEnd = false;        // a read found the end of the file
    bool m_readError = false;
    bool m_byteOrderMark = false;
    bool m_loaded = false;
    uint32_t m_totalLines = 0;
    std::atomic<uint32_t> m_linesRead{0}; // advanced by the worker, polled by the window
    int m_lastErrno = 0;
    bool m_lastBuildValid = false;
    uint32_t m_lineNumber = 0; // file line of the piece read last
    bool m_lineOpen = false;   // the piece read last was cut: the next one continues its line
    char m_lineBuffer[HEX_LINE_BUFFER_SIZE] = {};
    char m_readBuffer[READ_BLOCK] = {};
};
