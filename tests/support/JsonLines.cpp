/*
 * Reads program output line by line into maps from key to plain value. ParseJsonLines cuts the
 * text at line feeds and hands each piece to ParseJsonObject, which runs a fresh CJsonReader over
 * it. The reader moves one position forward through the text, and a failure at any depth comes
 * back as an empty optional. ParseJsonLines turns that into a test failure and carries on with the
 * next line.
 */
#include "support/JsonLines.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace
{
// A recursive-descent reader for a single use: m_pos is never reset, so a second Object call would
// go on from where the first one stopped.
class CJsonReader
{
public:
    explicit CJsonReader(const std::string& text) : m_text(text) {}

    std::optional<JsonObject> Object()
    {
        JsonObject object;
        Space();
        if (!Eat('{'))
            return std::nullopt;
        Space();
        if (Eat('}'))
            return End(object);
        // After a comma the loop demands another key, so a trailing comma as in {"a":1,} is
        // refused.
        for (;;)
        {
            Space();
            std::string key;
            if (!String(key))
                return std::nullopt;
            Space();
            if (!Eat(':'))
                return std::nullopt;
            JsonValue value;
            if (!Value(value))
                return std::nullopt;
            // A repeated key keeps its last value.
            object[key] = value;
            Space();
            if (Eat('}'))
                return End(object);
            if (!Eat(','))
                return std::nullopt;
        }
    }

private:
    std::optional<JsonObject> End(const JsonObject& object)
    {
        // Only white space may follow the closing brace, so two objects on one line are refused.
        Space();
        if (m_pos != m_text.size())
            return std::nullopt;
        return object;
    }
    void Space()
    {
        while (m_pos < m_text.size() && std::strchr(" \t\r\n", m_text[m_pos]) != nullptr)
            ++m_pos;
    }
    // Moves on only when the character matches, so a caller can try one character and then another
    // at the same place.
    bool Eat(char c)
    {
        if (m_pos < m_text.size() && m_text[m_pos] == c)
        {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool Literal(const char* word)
    {
        const size_t n = std::strlen(word);
        if (m_text.compare(m_pos, n, word) != 0)
            return false;
        m_pos += n;
        return true;
    }
    bool Value(JsonValue& value)
    {
        Space();
        if (m_pos >= m_text.size())
            return false;
        const char c = m_text[m_pos];
        if (c == '"')
        {
            value.kind = JsonValue::Kind::String;
            return String(value.text);
        }
        if (c == '{' || c == '[')
        {
            // Nested values are not part of this output format.
            return false;
        }
        if (Literal("true") || Literal("false"))
        {
            value.kind = JsonValue::Kind::Bool;
            // The word is already consumed, so this looks back at its last two letters: "ue" means
            // true, "se" means false.
            value.boolean = m_text[m_pos - 1] == 'e' && m_text[m_pos - 2] == 'u';
            return true;
        }
        // The kind is left alone, as a new JsonValue already starts as Null.
        if (Literal("null"))
            return true;
        const char* begin = m_text.c_str() + m_pos;
        char* end = nullptr;
        value.number = std::strtod(begin, &end);
        // strtod also takes forms such as +1, .5 and nan; the test of the first character turns
        // those down.
        if (end == begin || !(c == '-' || std::isdigit(static_cast<unsigned char>(c))))
            return false;
        value.kind = JsonValue::Kind::Number;
        m_pos += static_cast<size_t>(end - begin);
        return true;
    }
    bool String(std::string& out)
    {
        if (!Eat('"'))
            return false;
        while (m_pos < m_text.size())
        {
            // Taken as unsigned so that UTF-8 bytes from 0x80 up don't look negative and fail the
            // control character test below.
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
            {
                out += static_cast<char>(c);
                continue;
            }
            if (m_pos >= m_text.size())
                return false;
            const char e = m_text[m_pos++];
            switch (e)
            {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
            {
                if (m_pos + 4 > m_text.size())
                    return false;
                const unsigned code = static_cast<unsigned>(std::stoul(m_text.substr(m_pos, 4), nullptr, 16));
                m_pos += 4;
                if (code < 0x80)
                    out += static_cast<char>(code);
                else if (code < 0x800)
                {
                    // Two UTF-8 bytes: 00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                else
                {
                    // Three UTF-8 bytes: 20AC gives E2, 82 and AC, from its top 4, middle 6 and
                    // low 6 bits.
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    // Held by reference, so the text must outlive the reader.
    const std::string& m_text;
    size_t m_pos = 0;
};
} // namespace

std::optional<JsonObject> ParseJsonObject(const std::string& text)
{
    return CJsonReader(text).Object();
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
