/*
 * Turns the bytes of an extended dialog template into a DialogTemplate by walking them once from
 * front to back. CTemplateReader holds the position and a failure flag that stays set: after a
 * read past the end, further reads give zeros and stop moving. ParseDialogTemplate can therefore
 * read field after field and ask Ok() only at the header, at each turn of the item loop and at the
 * end. The fields have no offsets of their own, so each one must be read or skipped in stored
 * order.
 */
#include "winapp/DialogTemplate.h"

#include <cstring>
#include <iterator>

namespace
{
constexpr uint16_t ORDINAL_MARK = 0xFFFF;
constexpr uint32_t DS_SETFONT_BIT = 0x40;

// The class ordinals of the predefined controls, from 0x80 on.
const wchar_t* const PREDEFINED_CLASSES[] = {L"Button",  L"Edit",      L"Static",
                                             L"ListBox", L"ScrollBar", L"ComboBox"};

// Little-endian fields of a template, each read only when all of it is there.
class CTemplateReader
{
public:
    CTemplateReader(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}

    bool Ok() const { return m_ok; }

    uint16_t Word()
    {
        uint16_t value = 0;
        Take(&value, sizeof value);
        return value;
    }
    uint32_t Dword()
    {
        uint32_t value = 0;
        Take(&value, sizeof value);
        return value;
    }
    int16_t Short() { return static_cast<int16_t>(Word()); }

    // A string that runs off the end stops the loop through m_ok and returns what was read so far.
    std::wstring String()
    {
        std::wstring text;
        for (uint16_t c = Word(); m_ok && c != 0; c = Word())
        {
            text.push_back(static_cast<wchar_t>(c));
        }
        return text;
    }

    // A name or a number: nothing, 0xFFFF and a number, or a string.
    std::wstring NameOrOrdinal(int& ordinal)
    {
        ordinal = -1;
        const size_t start = m_pos;
        const uint16_t first = Word();
        if (first == 0)
        {
            return {};
        }
        if (first == ORDINAL_MARK)
        {
            ordinal = Word();
            return {};
        }
        // The word was the string's first character, so the position goes back and String() reads
        // it again.
        m_pos = start;
        return String();
    }

    void AlignDword()
    {
        // Counts from the start of the template, not from the memory address: position 61 becomes
        // 64, and 64 stays.
        m_pos = (m_pos + 3) & ~size_t(3);
        if (m_pos > m_size)
        {
            m_ok = false;
        }
    }

    void Skip(size_t count)
    {
        if (m_ok && count <= m_size - m_pos)
        {
            m_pos += count;
        }
        else
        {
            m_ok = false;
        }
    }

private:
    void Take(void* out, size_t count)
    {
        // While m_ok holds, m_pos never exceeds m_size, so the subtraction cannot wrap; testing
        // m_ok first keeps that true after AlignDword has overshot.
        if (!m_ok || count > m_size - m_pos)
        {
            m_ok = false;
            return;
        }
        std::memcpy(out, m_bytes + m_pos, count);
        m_pos += count;
    }

    const uint8_t* m_bytes;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

DialogUnitsRect ReadRect(CTemplateReader& in)
{
    DialogUnitsRect r;
    r.x = in.Short();
    r.y = in.Short();
    r.cx = in.Short();
    r.cy = in.Short();
    return r;
}
} // namespace

bool ParseDialogTemplate(const uint8_t* bytes, size_t size, DialogTemplate& out)
{
    out = DialogTemplate();
    CTemplateReader in(bytes, size);
    const uint16_t version = in.Word();
    const uint16_t signature = in.Word();
    // The extended form starts with version 1 and then 0xFFFF.
    if (!in.Ok() || version != 1 || signature != ORDINAL_MARK)
    {
        return false;
    }
    in.Dword(); // help context
    out.exStyle = in.Dword();
    out.style = in.Dword();
    const uint16_t count = in.Word();
    out.units = ReadRect(in);
    int ordinal = 0;
    in.NameOrOrdinal(ordinal); // menu
    in.NameOrOrdinal(ordinal); // window class
    out.caption = in.String();
    // The font fields are stored only when this style bit is set; reading them otherwise would
    // consume the first item's bytes.
    if (out.style & DS_SETFONT_BIT)
    {
        out.pointSize = in.Word();
        in.Word();  // weight
        in.Skip(2); // italic, character set
        out.fontName = in.String();
    }
    for (uint16_t i = 0; i < count && in.Ok(); ++i)
    {
        in.AlignDword();
        DialogItem item;
        in.Dword(); // help context
        item.exStyle = in.Dword();
        item.style = in.Dword();
        item.units = ReadRect(in);
        item.id = static_cast<int>(in.Dword());
        item.className = in.NameOrOrdinal(ordinal);
        // 0x82 gives index 2, "Static". A class stored as a string leaves ordinal at -1 and keeps
        // its name.
        if (ordinal >= 0x80 && ordinal < 0x80 + int(std::size(PREDEFINED_CLASSES)))
        {
            item.className = PREDEFINED_CLASSES[ordinal - 0x80];
        }
        item.text = in.NameOrOrdinal(ordinal);
        // The length word does not count itself, so zero skips nothing.
        in.Skip(in.Word()); // creation data
        out.items.push_back(item);
    }
    // On false, `out` still holds whatever was read before the failure.
    return in.Ok();
}
