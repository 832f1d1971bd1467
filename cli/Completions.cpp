// The three shells' completion scripts, each written from the same table. Values are offered
// by their kind: any file for a FILE, serial devices for a DEVICE, the list of an option that
// has one, and hex files (and folders) for the command's FILE.
#include "cli/Completions.h"
#include <algorithm>

namespace
{
std::string Joined(const std::vector<std::string>& words, const char* between = " ")
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : between) + word;
    return text;
}

std::vector<std::string> FileCommands(const OptionTable& table)
{
    std::vector<std::string> names;
    for (const CommandEntry& command : table.commands)
        if (command.takesFile)
            names.push_back(command.name);
    return names;
}

std::vector<std::string> CommandNames(const OptionTable& table)
{
    std::vector<std::string> names;
    for (const CommandEntry& command : table.commands)
        names.push_back(command.name);
    return names;
}

bool TakenBy(const OptionEntry& option, const std::string& command)
{
    return std::find(option.commands.begin(), option.commands.end(), command) != option.commands.end();
}

// In single quotes, for bash, zsh and fish alike ("'" closes, "\'" adds one, "'" opens again).
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What a shell offers for an option's value.
enum class ValueKind
{
    None,    // a flag
    Choices, // the option's own list
    File,    // any file
    Device,  // a serial device
    Own,     // a value of the operator's own: ids, hosts, numbers
};

ValueKind KindOf(const OptionEntry& option)
{
    if (option.value.empty())
        return ValueKind::None;
    if (!option.choices.empty())
        return ValueKind::Choices;
    if (option.value == "FILE")
        return ValueKind::File;
    return option.value == "DEVICE" ? ValueKind::Device : ValueKind::Own;
}

// The options that take a value, each as its names joined by `between` (or, with "", each name
// on its own); the ones whose value may be left out apart.
struct ValueOptions
{
    std::vector<std::string> required;
    std::vector<std::string> optional;
};

ValueOptions OptionsWithValues(const OptionTable& table, const char* between)
{
    ValueOptions options;
    for (const OptionEntry& option : table.options)
    {
        if (option.value.empty())
            continue;
        std::vector<std::string>& list = option.valueOptional ? options.optional : options.required;
        if (between[0] != '\0')
            list.push_back(Joined(option.names, between));
        else
            list.insert(list.end(), option.names.begin(), option.names.end());
    }
    return options;
}

std::string Bash(const OptionTable& table)
{
    const ValueOptions valued = OptionsWithValues(table, "|");

    std::string s = "# bash completion for tovik-flash, made from its option table\n"
                    "_tovik_flash()\n"
                    "{\n"
                    "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
                    "    local command= positionals=0 i\n"
                    "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                    "        case ${COMP_WORDS[i]} in\n"
                    "            " +
                    Joined(valued.required, "|") + ") ((i++)) ;;\n";
    if (!valued.optional.empty())
        s += "            " + Joined(valued.optional, "|") +
             ") [[ ${COMP_WORDS[i + 1]} == [0-9]* ]] && ((i++)) ;;\n";
    s += "            -*) ;;\n"
         "            *) ((positionals++ == 0)) && command=${COMP_WORDS[i]} ;;\n"
         "        esac\n"
         "    done\n"
         "    case $prev in\n";
    std::vector<std::string> ownValues; // nothing to offer: ids, hosts, numbers
    for (const OptionEntry& option : table.options)
    {
        if (option.value.empty() || option.valueOptional)
            continue;
        std::string offer;
        switch (KindOf(option))
        {
        case ValueKind::Choices:
            offer = "mapfile -t COMPREPLY < <(compgen -W " + Quoted(Joined(option.choices)) + " -- \"$cur\")";
            break;
        case ValueKind::File:
            offer = "compopt -o filenames 2>/dev/null\n"
                    "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")";
            break;
        case ValueKind::Device:
            offer = "compopt -o filenames 2>/dev/null\n"
                    "            mapfile -t COMPREPLY < <(compgen -f -- \"${cur:-/dev/tty}\")";
            break;
        case ValueKind::None:
        case ValueKind::Own:
            break;
        }
        if (offer.empty())
            ownValues.push_back(Joined(option.names, "|"));
        else
            s += "        " + Joined(option.names, "|") + ")\n            " + offer +
                 "\n            return ;;\n";
    }
    if (!ownValues.empty())
        s += "        " + Joined(ownValues, "|") + ") return ;;\n";
    s += "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        local options\n"
         "        case $command in\n";
    for (const CommandEntry& command : table.commands)
    {
        std::vector<std::string> names;
        for (const OptionEntry& option : table.options)
            if (TakenBy(option, command.name))
                names.insert(names.end(), option.names.begin(), option.names.end());
        s += "            " + command.name + ") options=" + Quoted(Joined(names)) + " ;;\n";
    }
    std::vector<std::string> every;
    for (const OptionEntry& option : table.options)
        every.insert(every.end(), option.names.begin(), option.names.end());
    s += "            *) options=" + Quoted(Joined(every)) +
         " ;;\n"
         "        esac\n"
         "        mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
         "    elif ((positionals == 0)); then\n"
         "        mapfile -t COMPREPLY < <(compgen -W " +
         Quoted(Joined(CommandNames(table))) +
         " -- \"$cur\")\n"
         "    elif ((positionals == 1)); then\n"
         "        case $command in\n"
         "            " +
         Joined(FileCommands(table), "|") +
         ")\n"
         "                compopt -o filenames 2>/dev/null\n"
         "                mapfile -t COMPREPLY < <(compgen -f -X '!*.[hH][eE][xX]' -- \"$cur\"; compgen -d "
         "-- \"$cur\")\n"
         "                ;;\n"
         "        esac\n"
         "    fi\n"
         "}\n"
         "complete -F _tovik_flash tovik-flash\n";
    return s;
}

// Brackets end a zsh option's explanation, so those in the text are escaped.
std::string ZshExplanation(const std::string& text)
{
    std::string escaped;
    for (const char c : text)
    {
        if (c == '[' || c == ']' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string Zsh(const OptionTable& table)
{
    std::string s = "#compdef tovik-flash\n"
                    "# zsh completion for tovik-flash, made from its option table\n"
                    "local -a commands\n"
                    "commands=(\n";
    for (const CommandEntry& command : table.commands)
        s += "    " + Quoted(command.name + ":" + command.help) + "\n";
    s += ")\n"
         "_arguments -s -S \\\n";
    for (const OptionEntry& option : table.options)
    {
        std::string action;
        if (!option.value.empty())
        {
            std::string what = " ";
            switch (KindOf(option))
            {
            case ValueKind::Choices:
                what = "(" + Joined(option.choices) + ")";
                break;
            case ValueKind::File:
                what = "_files";
                break;
            case ValueKind::Device:
                what = "_files -g '/dev/tty*'";
                break;
            case ValueKind::None:
            case ValueKind::Own:
                break;
            }
            action = (option.valueOptional ? "::" : ":") + option.value + ":" + what;
        }
        const std::string exclusive = option.repeats ? "*" : "(" + Joined(option.names) + ")";
        for (const std::string& name : option.names)
            s += "    " +
                 Quoted(exclusive + name + (option.value.empty() || name.size() == 2 ? "" : "=") + "[" +
                        ZshExplanation(option.help) + "]" + action) +
                 " \\\n";
    }
    s += "    '1:command:{_describe command commands}' \\\n"
         "    '2:hex file:_files -g \"*.(hex|HEX)(-.)\"'\n";
    return s;
}

std::string Fish(const OptionTable& table)
{
    const ValueOptions valued = OptionsWithValues(table, "");
    // The words typed so far that are neither options nor their values: the command, its FILE.
    std::string s = "# fish completion for tovik-flash, made from its option table\n"
                    "function __tovik_flash_positionals\n"
                    "    set -l count 0\n"
                    "    set -l value no\n"
                    "    for token in (commandline -opc)[2..-1]\n"
                    "        if test $value = yes; or begin; test $value = maybe; and string match -qr "
                    "'^[0-9]' -- $token; end\n"
                    "            set value no\n"
                    "            continue\n"
                    "        end\n"
                    "        set value no\n"
                    "        switch $token\n"
                    "            case " +
                    Joined(valued.required) +
                    "\n"
                    "                set value yes\n";
    if (!valued.optional.empty())
        s += "            case " + Joined(valued.optional) +
             "\n"
             "                set value maybe\n";
    s += "            case '-*'\n"
         "            case '*'\n"
         "                set count (math $count + 1)\n"
         "        end\n"
         "    end\n"
         "    echo $count\n"
         "end\n"
         "complete -c tovik-flash -f\n";
    for (const CommandEntry& command : table.commands)
        s += "complete -c tovik-flash -n 'test (__tovik_flash_positionals) -eq 0' -a " + command.name +
             " -d " + Quoted(command.help) + "\n";
    s += "complete -c tovik-flash -n " +
         Quoted("__fish_seen_subcommand_from " + Joined(FileCommands(table)) +
                "; and test (__tovik_flash_positionals) -eq 1") +
         " -a '(__fish_complete_suffix .hex)'\n";
    for (const OptionEntry& option : table.options)
    {
        s += "complete -c tovik-flash";
        for (const std::string& name : option.names)
            s += (name.size() == 2 ? " -s " + name.substr(1) : " -l " + name.substr(2));
        std::vector<std::string> refusers;
        for (const CommandEntry& command : table.commands)
            if (!TakenBy(option, command.name))
                refusers.push_back(command.name);
        if (!refusers.empty())
            s += " -n " + Quoted("not __fish_seen_subcommand_from " + Joined(refusers));
        switch (KindOf(option))
        {
        case ValueKind::Choices:
            s += " -x -a " + Quoted(Joined(option.choices));
            break;
        case ValueKind::File:
        case ValueKind::Device:
            s += " -r -F";
            break;
        case ValueKind::Own:
            s += option.valueOptional ? "" : " -x";
            break;
        case ValueKind::None:
            break;
        }
        s += " -d " + Quoted(option.help) + "\n";
    }
    return s;
}
} // namespace

std::string CompletionScript(const OptionTable& table, std::string_view shell)
{
    if (shell == "bash")
        return Bash(table);
    if (shell == "zsh")
        return Zsh(table);
    if (shell == "fish")
        return Fish(table);
    return {};
}
