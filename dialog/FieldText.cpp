#include "dialog/FieldText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <string_view>

namespace
{
bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
} // namespace

bool ScanHex(const std::string& text, uint32_t& value)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
    {
        ++i;
    }
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        IsHexDigit(text[i + 2]))
    {
        i += 2;
    }
    size_t end = i;
    while (end < text.size() && IsHexDigit(text[end]))
    {
        ++end;
    }
    if (end == i)
    {
        return false;
    }
    // A 32-bit scan keeps the low 32 bits: the last eight digits.
    const size_t first = end - i > 8 ? end - 8 : i;
    uint32_t result = 0;
    std::from_chars(text.data() + first, text.data() + end, result, 16);
    value = result;
    return true;
}

bool ScanUnsigned(const std::string& text, uint32_t& value)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
    {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1]))
    {
        --end;
    }
    uint32_t result = 0;
    // Digits only, the whole field: from_chars takes no sign or blank, and refuses above 32 bits.
    const auto [stop, error] = std::from_chars(text.data() + begin, text.data() + end, result, 10);
    if (begin == end || error != std::errc() || stop != text.data() + end)
    {
        return false;
    }
    value = result;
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
