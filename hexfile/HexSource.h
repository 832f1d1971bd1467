#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hexfile/FileReader.h"
#include "hexfile/HexReport.h"
#include "hexfile/RecordAddressing.h"

constexpr uint32_t HEX_LINE_BUFFER_SIZE = 1000;
constexpr uint32_t ENGINE_LINE_LIMIT = 995; // at most 496 decoded bytes per line
constexpr uint32_t RECORD_BUFFER_SIZE = (ENGINE_LINE_LIMIT - 2) / 2;
constexpr uint32_t COUNT_PIECE_LIMIT = 255; // line counting reads pieces of at most 254 chars
// Memory a file's records may take once read: the 5 MiB window filled by records of one data
// byte each takes 90 MiB (6 bytes and a 12-byte index entry a record), with room to spare.
constexpr uint64_t SNAPSHOT_MEMORY_LIMIT = uint64_t(96) << 20;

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
    bool lineFeed = false;       // the piece ends its line with a line feed
    uint16_t decoded = 0;        // bytes decoded from a record piece
};

class CFlashImage;

// The file as its one read found it: every record piece decoded, in file order, and what the
// text held. Every later read serves from it, so all boards, chunks and verifies of one load
// see the same bytes, whatever happens to the file on disk meanwhile. Shared read only.
struct HexSnapshot
{
    struct Record
    {
        uint32_t piece = 0; // which piece of the file, at the program step's line limit
        uint32_t line = 0;  // the file line, from 1
        uint16_t length = 0;
    };
    std::string path;
    std::vector<Record> records;
    std::vector<uint8_t> bytes; // the records' decoded bytes back to back
    uint32_t pieces = 0;        // pieces the program step's line limit cuts the file into
    uint32_t totalLines = 0;    // pieces of at most 254 characters, as the window counts lines
    uint64_t size = 0;          // bytes in the file
    FileIdentity identity;      // of the file that was read
    HexFileReport text;         // what the text held (the text part of a report)
};

// Sees the raw bytes of the file as its one read takes them (for a digest of what was read).
class IFileBytesSink
{
public:
    virtual void OnFileBytes(const char* data, uint32_t count) = 0;

protected:
    ~IFileBytesSink() = default;
};

// Sees every record of the file in order while the image is built from it, with what it did to
// the flash window. `placement` is filled as CRecordAddressing::Apply fills it for `effect`.
class IHexRecordVisitor
{
public:
    virtual void OnRecord(uint32_t line, const uint8_t* bytes, uint16_t decoded, RecordEffect effect,
                          const DataPlacement& placement) = 0;

protected:
    ~IHexRecordVisitor() = default;
};

// The operator's Intel HEX file, read once and handed out line by line as decoded records.
class CHexSource
{
public:
    CHexSource() = default;
    ~CHexSource() = default;
    CHexSource(const CHexSource&) = delete;
    CHexSource& operator=(const CHexSource&) = delete;

    // Reads `path` whole into a new snapshot (dropping the one held before) and counts its
    // lines; `bytes`, if given, sees every byte read. The file is closed again at once. False
    // when it cannot be read or is not a regular file (EFBIG: its records would take more than
    // SNAPSHOT_MEMORY_LIMIT); the source is then Unloaded.
    bool LoadFile(const std::string& path, IFileBytesSink* bytes = nullptr);
    // Serves from a snapshot read before (by another source): the boards of one run share it.
    void Use(std::shared_ptr<const HexSnapshot> snapshot);
    const std::shared_ptr<const HexSnapshot>& Snapshot() const { return m_snapshot; }
    bool IsLoaded() const { return m_snapshot != nullptr; }
    // Drops the snapshot; the source is Unloaded, its path kept.
    void Unload();
    // Back to the first line, lines read 0. False when nothing is loaded.
    bool Rewind();
    // Takes the next piece of the file (a line, or part of one longer than the program step's
    // limit) and copies its record into destination, which must hold RECORD_BUFFER_SIZE bytes.
    // Returns the decoded count; 0 at the end, for a piece that is not a record, or unloaded.
    uint16_t ReadNextRecord(uint8_t* destination);
    // ReadNextRecord that goes on past pieces that are not records (blank lines, text, a lone
    // colon) to the next record; 0 only at the end. The program step and the image build both
    // read this way, so they see the same records.
    uint16_t ReadNextRecordSkipping(uint8_t* destination);

    uint32_t TotalLines() const { return m_totalLines; }
    uint32_t LinesRead() const { return m_linesRead.load(std::memory_order_relaxed); }
    const std::string& Path() const { return m_path; }
    int LastErrno() const { return m_lastErrno; }
    // The file starts with a UTF-8 byte-order mark, which every read leaves out.
    bool ByteOrderMark() const { return m_snapshot != nullptr && m_snapshot->text.byteOrderMark; }

    // Lays the whole file out in `image` and reports the verify range and its CRC.
    // Returns the CRC. It takes every record the program step sends, so the range covers every
    // programmed byte inside the window. Never reads or writes outside the image.
    // LastBuildValid() is false when nothing was loaded or no data record landed in the window:
    // start is then FLASH_IMAGE_BASE, length 0 and CRC 0, and verification must count as
    // failed. `visitor`, if given, sees every record on the way.
    uint16_t BuildFlashImage(CFlashImage& image, uint32_t& start, uint32_t& length, uint16_t& crc,
                             IHexRecordVisitor* visitor = nullptr);
    bool LastBuildValid() const { return m_lastBuildValid; }

private:
    std::shared_ptr<const HexSnapshot> m_snapshot;
    std::string m_path;
    uint32_t m_totalLines = 0; // the snapshot's; kept when a reload fails, as the last good load's
    int m_lastErrno = 0;
    bool m_lastBuildValid = false;
    // Where the reading stands: the next piece, and the next record at or after it.
    uint32_t m_nextPiece = 0;
    size_t m_nextRecord = 0;
    size_t m_nextByte = 0;
    std::atomic<uint32_t> m_linesRead{0}; // advanced by the worker, polled by the window
};
