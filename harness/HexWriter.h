#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes `length` bytes at `address` as Intel HEX text: an extended linear address record
// (type 4) before the first data record and whenever the upper 16 bits change, data records
// of at most `recordBytes` bytes (clamped to 1..255) that never cross a 64 KiB boundary, then
// the end-of-file record. Lines end in CR LF when `crlf` is set, else in LF.
std::string WriteIntelHex(const uint8_t* data, size_t length, uint32_t address, unsigned recordBytes = 16,
                          bool crlf = false);

// Deterministic pseudo-random firmware bytes (xorshift32), the same for the same size and seed:
// sample images for tests, benchmarks and trials that must not depend on any real firmware.
std::vector<uint8_t> MakeSampleFirmware(size_t size, uint32_t seed);
