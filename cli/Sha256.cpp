/*
 * Writes bytes as lower-case hex, high nibble first: 0x0A becomes "0a", no bytes "".
 */
#include "cli/Sha256.h"

std::string HexOfBytes(const unsigned char* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i)
    {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0F];
    }
    return hex;
}
