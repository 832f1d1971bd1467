#pragma once
// Shell completions for tovik-flash, made from its option table so that they never name an
// option it lacks or miss one it has.
#include "cli/OptionTable.h"
#include <string>
#include <string_view>

// The completion script for `shell` ("bash", "zsh" or "fish"); empty for another shell.
std::string CompletionScript(const OptionTable& table, std::string_view shell);
