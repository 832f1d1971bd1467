#pragma once
#include "cli/FileSystem.h"
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "hexfile/FlashImage.h"
#include "hexfile/HexScan.h"

#include <cstdint>
#include <memory>
#include <string>

// The firmware file of a run, read and checked once for every board.
struct FlashFile
{
    std::string path;
    HexFileReport report; // the file as the program step and the verify see it
    // Laid out once, while the file is checked; every board's verify reads it.
    std::shared_ptr<const CFlashImage> image;
    std::string sha256; // lower-case hex
    uint64_t size = 0;
};

// Reads and checks the file before any link opens: a file that cannot be flashed and verified
// as it stands must not cost a device its working application. False when it is refused or
// unreadable (bad input), with `problem` saying why; problems and warnings go to `output`.
bool LoadFlashFile(const FlashOptions& options, CFlashOutput& output, FlashFile& file, std::string& problem);

// "not a regular file (a FIFO)", and the like for a directory, a device or a socket.
std::string NotRegularFile(FileKind kind);
// Why the file at `path` could not be used, for the operator: what it is when it exists but is
// not a regular file, else the text of `cause` (an errno).
std::string FileProblem(const std::string& path, int cause);

// SHA-256 of the file's bytes as lower-case hex; empty (with `error`) when it cannot be read.
std::string Sha256OfFile(const std::string& path, uint64_t& size, std::string& error);
