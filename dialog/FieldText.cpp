/*
 * Stateless helpers that turn text into other text, numbers or a yes/no answer. The two scanners
 * build their number in a local and write the caller's variable only on success, so a failed scan
 * can't leave a half-read value. They differ in strictness: the hexadecimal one stops at the first
 * foreign character, the decimal one refuses the whole text.
 */
#include "dialog/FieldText.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

std::string LineFeedsToCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 4);
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Looks back in the input, not in out, so an existing CR LF stays as it is and "\n\n"
        // becomes two full pairs.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
        {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

bool ScanHex(const std::string& text, uint32_t& value)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    {
        ++i;
    }
    // The prefix is skipped only when a digit follows it; "0xG" therefore scans as the single
    // digit 0 and succeeds.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2])))
    {
        i += 2;
    }
    if (i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])))
    {
        return false;
    }
    uint32_t result = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i)
    {
        const char c = text[i];
        const uint32_t digit = std::isdigit(static_cast<unsigned char>(c))
                                   ? static_cast<uint32_t>(c - '0')
                                   : static_cast<uint32_t>(std::toupper(c) - 'A' + 10);
        result = (result << 4) | digit; // a 32-bit scan keeps the low 32 bits
    }
    value = result;
    return true;
}

bool ScanUnsigned(const std::string& text, uint32_t& value)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
    {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
    {
        --end;
    }
    // Blank text fails here instead of passing as 0.
    if (begin == end)
    {
        return false;
    }
    uint64_t result = 0;
    for (size_t i = begin; i < end; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
        {
            return false;
        }
        result = result * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked after each digit, so the 64-bit sum can't wrap however long the text is:
        // 4294967295 passes, 4294967296 fails on its last digit.
        if (result > 0xFFFFFFFFull)
        {
            return false;
        }
    }
    value = static_cast<uint32_t>(result);
    return true;
}

std::string FileNameOf(const std::string& path)
{
    // As UTF-8, which is how the window's names are kept on Windows too: a plain narrow path
    // there is taken in the ANSI code page and came back with its accents garbled.
    const std::u8string name =
        std::filesystem::path(std::u8string(path.begin(), path.end())).filename().u8string();
    // Empty when the path ends in a separator.
    return std::string(name.begin(), name.end());
}

bool IsHexFileName(const std::string& path)
{
    constexpr std::string_view suffix = ".hex";
    // The length test must come first, or the iterator would start before the string.
    return path.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), path.end() - std::ptrdiff_t(suffix.size()),
                      [](char wanted, char c)
                      { return wanted == std::tolower(static_cast<unsigned char>(c)); });
}
