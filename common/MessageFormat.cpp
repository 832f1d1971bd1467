/*
 * Expands numbered inserts in a pattern. FormatMessage scans the pattern once, copies plain text
 * and hands each insert with its conversion to FormatInsert, which returns text as it is and
 * passes numbers on to FormatNumber for snprintf. Malformed inserts are copied rather than
 * reported. Inserted text is not scanned again, so a percent sign in an argument stays as it is.
 */
#include "common/MessageFormat.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace
{
std::string FormatNumber(const FormatArg& arg, std::string_view flags, char conversion)
{
    // The format is rebuilt with the "ll" length because the number is held as a long long,
    // whatever type was passed: "04X" becomes "%04llX".
    std::string format = "%";
    format.append(flags);
    char buffer[64];
    switch (conversion)
    {
    case 'd':
    case 'i':
        format += "lld";
        std::snprintf(buffer, sizeof buffer, format.c_str(), arg.number);
        break;
    case 'u':
    case 'X':
    case 'x':
    case 'o':
        format += "ll";
        format += conversion;
        // Negative signed values print in two's complement of their 64-bit form, as printf would.
        std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<unsigned long long>(arg.number));
        break;
    default:
        format += "lld";
        std::snprintf(buffer, sizeof buffer, format.c_str(), arg.number);
        break;
    }
    return buffer;
}

std::string FormatInsert(const FormatArg& arg, std::string_view conversionSpec)
{
    // conversionSpec is what stood between the bangs, e.g. "d", "X", "04X", "lu", "s".
    std::string_view flags = conversionSpec;
    char conversion = 's';
    // Letters are peeled off from the back and length modifiers dropped: "lu" leaves the
    // conversion 'u' and no flags, "04X" leaves 'X' and the flags "04".
    while (!flags.empty() && std::isalpha(static_cast<unsigned char>(flags.back())))
    {
        const char c = flags.back();
        flags.remove_suffix(1);
        if (c != 'l' && c != 'h' && c != 'I')
        {
            conversion = c;
        }
    }
    if (conversionSpec.empty())
    {
        conversion = arg.isText ? 's' : 'd';
    }
    // A text argument ignores the conversion, so "%1!d!" with a text cannot misread it as a
    // number.
    if (arg.isText)
    {
        return arg.text;
    }
    // Also reached when the insert held no letter, as in "%1!04!", because the conversion starts
    // as 's'.
    if (conversion == 's')
    {
        conversion = arg.isSigned ? 'd' : 'u';
    }
    return FormatNumber(arg, flags, conversion);
}
} // namespace

std::string FormatMessage(std::string_view pattern, std::initializer_list<FormatArg> args)
{
    // Pointers avoid copying the texts; the caller's argument list outlives this call.
    const std::vector<const FormatArg*> list = [&]
    {
        std::vector<const FormatArg*> v;
        for (const FormatArg& a : args)
        {
            v.push_back(&a);
        }
        return v;
    }();

    std::string out;
    out.reserve(pattern.size() + 16);
    size_t i = 0;
    while (i < pattern.size())
    {
        const char c = pattern[i];
        if (c != '%' || i + 1 >= pattern.size())
        {
            out += c;
            ++i;
            continue;
        }
        if (pattern[i + 1] == '%')
        {
            out += '%';
            i += 2;
            continue;
        }
        size_t j = i + 1;
        unsigned number = 0;
        // Takes at most two digits, so "%123" is insert 12 followed by a plain "3".
        while (j < pattern.size() && j < i + 3 && std::isdigit(static_cast<unsigned char>(pattern[j])))
        {
            number = number * 10 + static_cast<unsigned>(pattern[j] - '0');
            ++j;
        }
        // Neither a digit nor a number from 1 up: only the percent sign is copied, and what
        // follows is scanned as ordinary text.
        if (j == i + 1 || number == 0)
        {
            out += c;
            ++i;
            continue;
        }
        std::string_view conversion;
        size_t end = j;
        if (j < pattern.size() && pattern[j] == '!')
        {
            const size_t close = pattern.find('!', j + 1);
            // Without a closing mark the insert ends after its digits: "%1!d" with 5 gives "5!d".
            // In "0x%1!X!" the scan has i = 2, j = 4 and close = 6, so the conversion is "X", end
            // is 7 and 1240 gives "0x4D8".
            if (close != std::string_view::npos)
            {
                conversion = pattern.substr(j + 1, close - j - 1);
                end = close + 1;
            }
        }
        if (number > list.size())
        {
            out.append(pattern.substr(i, end - i));
        }
        else
        {
            out += FormatInsert(*list[number - 1], conversion);
        }
        i = end;
    }
    return out;
}
