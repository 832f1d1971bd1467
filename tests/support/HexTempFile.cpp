#include "support/HexTempFile.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

CHexTempFile::CHexTempFile(const std::string& content, const std::string& suffix)
{
    std::string dir = ::testing::TempDir();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    std::string pattern = dir + "tovik-hex-XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), int(suffix.size()));
    if (fd < 0)
    {
        ADD_FAILURE() << "mkstemps failed for " << pattern;
        return;
    }
    m_path = name.data();
    size_t written = 0;
    while (written < content.size())
    {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n <= 0)
        {
            ADD_FAILURE() << "write failed for " << m_path;
            break;
        }
        written += size_t(n);
    }
    ::close(fd);
}

CHexTempFile::~CHexTempFile()
{
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

std::string HexRecordLine(unsigned type, unsigned address, const std::string& dataBytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string line = ":";
    unsigned sum = 0;
    auto put = [&](unsigned byte)
    {
        byte &= 0xFF;
        line += digits[byte >> 4];
        line += digits[byte & 0x0F];
        sum += byte;
    };
    put(unsigned(dataBytes.size()));
    put(address >> 8);
    put(address);
    put(type);
    for (unsigned char c : dataBytes)
        put(c);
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
        if (end == std::string::npos)
            end = text.size();
        out += edit(text.substr(start, end - start), index++) + "\n";
        start = end + 1;
    }
    return out;
}
