#pragma once
// tovik-flash's --json lines read by nlohmann-json: each must be one valid object of plain values.
#include <map>
#include <optional>
#include <string>
#include <vector>

struct JsonValue
{
    enum class Kind
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object
    } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
};
using JsonObject = std::map<std::string, JsonValue>;

// One object spanning the whole text, or nothing. Nested values are refused: the output
// format has none.
std::optional<JsonObject> ParseJsonObject(const std::string& text);
// Each line as one object with a "type"; a line that is not fails the running test.
std::vector<JsonObject> ParseJsonLines(const std::string& out);
