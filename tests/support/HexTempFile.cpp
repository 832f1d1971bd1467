/*
 * Makes Intel HEX text for tests, whole or deliberately damaged, and keeps it in a file that lives
 * as long as its object.
 */
#include "support/HexTempFile.h"

#include "support/TempFiles.h"

CHexTempFile::CHexTempFile(const std::string& content, const std::string& suffix)
    : m_path(WriteTempFile("tovik-hex", suffix, content))
{
}

CHexTempFile::~CHexTempFile()
{
    if (!m_path.empty())
        RemoveTempFile(m_path);
}

std::string HexRecordLine(unsigned type, unsigned address, const std::string& dataBytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string line = ":";
    unsigned sum = 0;
    auto put = [&](unsigned byte)
    {
        // Masked before use, so the address can be passed whole for its low byte and the sum
        // counts just what is printed.
        byte &= 0xFF;
        line += digits[byte >> 4];
        line += digits[byte & 0x0F];
        sum += byte;
    };
    put(unsigned(dataBytes.size()));
    put(address >> 8);
    put(address);
    put(type);
    for (char c : dataBytes)
        put(static_cast<unsigned char>(c));
    // Type 1, address 0 and no data sum to 1, giving FF and the line :00000001FF.
    put(0x100 - (sum & 0xFF));
    return line;
}

std::string WithBadChecksum(std::string line)
{
    line.back() = line.back() == '0' ? '1' : '0';
    return line;
}

std::string EachLine(const std::string& text,
                     const std::function<std::string(const std::string&, size_t)>& edit)
{
    std::string out;
    size_t index = 0;
    for (size_t start = 0; start < text.size();)
    {
        size_t end = text.find('\n', start);
        // A last line without a line feed is still edited, and gains one.
        if (end == std::string::npos)
            end = text.size();
        out += edit(text.substr(start, end - start), index++) + "\n";
        start = end + 1;
    }
    return out;
}
