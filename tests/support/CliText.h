#pragma once
// What tests of tovik-flash read its output and files with, in the test's own process or from
// a program run: no processes here, so the same on every system.
#include <cstdint>
#include <string>
#include <vector>

std::vector<std::string> Lines(const std::string& text);
// Lines of a log without the progress lines a run without a terminal writes as it goes.
std::vector<std::string> LogLines(const std::string& text);
bool Contains(const std::string& text, const std::string& part);
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more);
std::string FileText(const std::string& path);

// Firmware at program-flash address 0x1D000000, the device's 0x9D000000.
std::string FirmwareHex(const std::vector<uint8_t>& bytes);
// The result line for firmware placed at the window's base, its CRC the simulator's own.
std::string RangeLine(const std::vector<uint8_t>& firmware);
// Standard output of a flash run that succeeds, up to the result line.
extern const std::vector<std::string> kFlashLog;
