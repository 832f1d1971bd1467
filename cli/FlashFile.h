#pragma once
#include "cli/FileSystem.h"
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "hexfile/FlashImage.h"
#include "hexfile/HexScan.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Whether the file on disk is still what a run read: a station runs for hours, and a new build
// may replace the file meanwhile. Safe to ask from several boards' threads.
class CFileOnDisk
{
public:
    CFileOnDisk(std::string path, const FileIdentity& identity, std::string sha256);
    // True when the file at the path now holds other bytes than were read (or is gone);
    // `first` is set the first time that is found.
    bool Differs(bool& first);

private:
    std::mutex m_mutex;
    std::string m_path;
    FileIdentity m_seen; // what the path named when last looked at
    std::string m_sha256;
    bool m_differs = false;
    bool m_said = false;
};

// The firmware file of a run, read and checked once for every board.
struct FlashFile
{
    std::string path;
    HexFileReport report; // the file as the program step and the verify see it
    // The file as it was read, once: every board programs and verifies from it.
    std::shared_ptr<const HexSnapshot> snapshot;
    // Laid out once, while the file is checked; every board's verify reads it.
    std::shared_ptr<const CFlashImage> image;
    std::string sha256; // lower-case hex, of the bytes that were read
    uint64_t size = 0;
    std::shared_ptr<CFileOnDisk> onDisk; // set by LoadFlashFile
};

// Reads and checks the file before any link opens: a file that cannot be flashed and verified
// as it stands must not cost a device its working application. False when it is refused or
// unreadable (bad input), with `problem` saying why; problems and warnings go to `output`.
bool LoadFlashFile(const FlashOptions& options, CFlashOutput& output, FlashFile& file, std::string& problem);

// Reads the file at `path` once into `source`, with the SHA-256 of the very bytes read. False
// with `problem` (the whole line for the operator) when it cannot be read.
bool ReadHexFile(const std::string& path, CHexSource& source, std::string& sha256, std::string& problem);

// "not a regular file (a FIFO)", and the like for a directory, a device or a socket.
std::string NotRegularFile(FileKind kind);
// Why the file at `path` could not be used, for the operator: what it is when it exists but is
// not a regular file, else the text of `cause` (an errno).
std::string FileProblem(const std::string& path, int cause);

// SHA-256 of the file's bytes as lower-case hex; empty (with `error`) when it cannot be read.
std::string Sha256OfFile(const std::string& path, uint64_t& size, std::string& error);
