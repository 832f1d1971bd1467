#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr uint32_t HEX_LINE_BUFFER_SIZE = 1000;
constexpr uint32_t ENGINE_LINE_LIMIT = 995;  // at most 496 decoded bytes per line
constexpr uint32_t IMAGE_LINE_LIMIT = 255;   // at most 126 decoded bytes per line
constexpr uint32_t COUNT_PIECE_LIMIT = 255;  // line counting reads pieces of at most 254 chars

// Decodes hexadecimal pairs from `text` into destination[k] for pair k; stops before the first
// pair holding the terminating NUL and never writes at or past destination[capacity].
// A pair not starting with a hex digit stores nothing but counts. Returns pairs taken.
uint16_t DecodeHexPairs(const char* text, uint8_t* destination, uint32_t capacity);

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
    // Back to the first line, lines read 0. False when no file is open.
    bool Rewind();
    // Reads one line of at most limit-1 characters (limit <= 1000) and decodes the record
    // after its colon into destination, which must hold (limit-2)/2 bytes. Returns the
    // decoded count; 0 at end of file, for a line without a leading colon, or without a file.
    uint16_t ReadNextRecord(uint8_t* destination, uint32_t limit);

    uint32_t TotalLines() const { return m_totalLines; }
    uint32_t LinesRead() const { return m_linesRead.load(std::memory_order_relaxed); }
    const std::string& Path() const { return m_path; }
    int LastErrno() const { return m_lastErrno; }

    // Lays the whole file out in FlashImage() and reports the verify range and its CRC.
    // Returns the CRC. Never reads or writes outside the image. LastBuildValid() is false
    // when no file was open or no data record landed in the window: start is then
    // FLASH_IMAGE_BASE, length 0 and CRC 0, and verification must count as failed.
    uint16_t BuildFlashImage(uint32_t& start, uint32_t& length, uint16_t& crc);
    bool LastBuildValid() const { return m_lastBuildValid; }

private:
    // Reads at most max-1 characters up to and including a line feed into m_lineBuffer,
    // CR LF read as LF. Returns characters read (0 at end of file).
    uint32_t ReadPiece(uint32_t max);

    std::string m_path;
    FILE* m_file = nullptr;
    bool m_loaded = false;
    uint32_t m_totalLines = 0;
    std::atomic<uint32_t> m_linesRead{0}; // advanced by the worker, polled by the window
    int m_lastErrno = 0;
    bool m_lastBuildValid = false;
    char m_lineBuffer[HEX_LINE_BUFFER_SIZE] = {};
};
