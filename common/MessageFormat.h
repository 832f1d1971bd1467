#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// One insert of FormatMessage: a number or a text.
struct FormatArg
{
    FormatArg(int v) : isText(false), number(v), isSigned(true) {}
    FormatArg(long v) : isText(false), number(v), isSigned(true) {}
    FormatArg(long long v) : isText(false), number(v), isSigned(true) {}
    FormatArg(unsigned v) : isText(false), number(static_cast<long long>(v)), isSigned(false) {}
    FormatArg(unsigned long v) : isText(false), number(static_cast<long long>(v)), isSigned(false) {}
    FormatArg(unsigned long long v) : isText(false), number(static_cast<long long>(v)), isSigned(false) {}
    FormatArg(const char* v) : isText(true), text(v) {}
    FormatArg(const std::string& v) : isText(true), text(v) {}

    bool isText;
    long long number = 0;
    bool isSigned = true;
    std::string text;
};

// Positional inserts as the log texts use them: "%1" (text or decimal), "%1!d!", "%1!u!",
// "%1!X!", "%1!x!", "%1!s!"; "%%" is a percent sign. An insert number without an argument
// is copied as written. Line ends are left as they are.
std::string FormatMessage(std::string_view pattern, std::initializer_list<FormatArg> args);
