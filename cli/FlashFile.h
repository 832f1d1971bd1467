#pragma once
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "hexfile/HexScan.h"

#include <cstdint>
#include <string>

// The firmware file of a run, read and checked once for every board.
struct FlashFile
{
    std::string path;
    HexFileReport report; // the file as the program step and the verify see it
    std::string sha256;   // lower-case hex
    uint64_t size = 0;
};

// Reads and checks the file before any link opens: a file that cannot be flashed and verified
// as it stands must not cost a device its working application. False (with exitCode) when it
// is refused or unreadable; problems go to `output`.
bool LoadFlashFile(const FlashOptions& options, CFlashOutput& output, FlashFile& file, int& exitCode);

// SHA-256 of the file's bytes as lower-case hex; empty (with `error`) when it cannot be read.
std::string Sha256OfFile(const std::string& path, uint64_t& size, std::string& error);
