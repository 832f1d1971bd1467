#pragma once
#include <cstdint>
#include <string>

// What the window's fields hold as text, turned into the values it works with.

// "%X" scan: leading blanks, an optional 0x, hexadecimal digits up to the first other
// character. False when no digit starts the text; value is then left as it was.
bool ScanHex(const std::string& text, uint32_t& value);

// An unsigned decimal with optional surrounding blanks, as the port field's exchange reads it.
// False for anything else or above 32 bits; value is then left as it was.
bool ScanUnsigned(const std::string& text, uint32_t& value);

// The name of the file at the end of `path`.
std::string FileNameOf(const std::string& path);

// A file the window takes from elsewhere (a drop): Intel HEX by its ".hex" suffix, in any case.
bool IsHexFileName(const std::string& path);
