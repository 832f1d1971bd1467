#include "support/JsonLines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

std::optional<JsonObject> ParseJsonObject(const std::string& text)
{
    // A well-kept reader, not the writer's own assumptions: whatever it refuses is no JSON.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    JsonObject object;
    for (const auto& [key, item] : parsed.items())
    {
        JsonValue value;
        switch (item.type())
        {
        case nlohmann::json::value_t::null:
            break;
        case nlohmann::json::value_t::boolean:
            value.kind = JsonValue::Kind::Bool;
            value.boolean = item.get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            value.kind = JsonValue::Kind::Number;
            value.number = item.get<double>();
            break;
        case nlohmann::json::value_t::string:
            value.kind = JsonValue::Kind::String;
            value.text = item.get<std::string>();
            break;
        default:
            return std::nullopt; // the output format has no nested values
        }
        object[key] = value;
    }
    return object;
}

std::vector<JsonObject> ParseJsonLines(const std::string& out)
{
    std::vector<JsonObject> objects;
    size_t start = 0;
    while (start < out.size())
    {
        size_t end = out.find('\n', start);
        // The last line may lack its line feed; if it has one, no empty line is read after it. An
        // empty line elsewhere counts as a failure.
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        auto object = ParseJsonObject(line);
        EXPECT_TRUE(object.has_value()) << "not one JSON object: " << line;
        // A refused line is left out of the result, so later objects move up and an index may no
        // longer match the line number. An object without a "type" fails the test too, but is
        // kept.
        if (object)
        {
            EXPECT_EQ(object->count("type"), 1u) << line;
            objects.push_back(*object);
        }
    }
    return objects;
}
