#pragma once
// tovik-flash's commands and options as data, read from the parser's own declarations, for
// what is made from them (the shell completions).
#include <string>
#include <vector>

struct CommandEntry
{
    std::string name;
    std::string help;
    bool takesFile = false;
};

struct OptionEntry
{
    std::vector<std::string> names;   // with their dashes, the short one first: "-q", "--quiet"
    std::string value;                // the value's name ("DEVICE"); empty for a flag
    bool valueOptional = false;       // "--wait" alone is a value too
    bool repeats = false;             // may be given more than once
    std::vector<std::string> choices; // the only values it takes, when it has such a list
    std::string help;
    std::vector<std::string> commands; // the commands that take it
};

struct OptionTable
{
    std::vector<CommandEntry> commands;
    std::vector<OptionEntry> options;
};

OptionTable FlashOptionTable();
