#include "winapp/CaptionLayout.h"

#include "dialog/LayoutAxis.h"

#include <algorithm>

namespace
{
enum class CaptionKind
{
    None,
    Text,
    PushButton,
    CheckBox,
    GroupBox,
};

// Decides by window class, compared without regard to case, and then by the type bits of the
// style. Anything not listed, such as an owner-drawn button or an icon static, is None and so
// makes no demand on the layout.
CaptionKind KindOf(HWND control)
{
    wchar_t name[32] = {};
    GetClassNameW(control, name, int(std::size(name)));
    const auto style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    if (CompareStringOrdinal(name, -1, L"Button", -1, TRUE) == CSTR_EQUAL)
    {
        switch (style & BS_TYPEMASK)
        {
        case BS_PUSHBUTTON:
        case BS_DEFPUSHBUTTON:
            return CaptionKind::PushButton;
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE:
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            // A check box or radio button with BS_PUSHLIKE is drawn as a button, so it needs room
            // for edges and not for a box.
            return (style & BS_PUSHLIKE) ? CaptionKind::PushButton : CaptionKind::CheckBox;
        case BS_GROUPBOX:
            return CaptionKind::GroupBox;
        default:
            return CaptionKind::None;
        }
    }
    if (CompareStringOrdinal(name, -1, L"Static", -1, TRUE) == CSTR_EQUAL)
    {
        switch (style & SS_TYPEMASK)
        {
        case SS_LEFT:
        case SS_CENTER:
        case SS_RIGHT:
        case SS_SIMPLE:
        case SS_LEFTNOWORDWRAP:
            return CaptionKind::Text;
        default:
            return CaptionKind::None;
        }
    }
    return CaptionKind::None;
}

std::wstring WindowText(HWND control)
{
    const int length = GetWindowTextLengthW(control);
    std::wstring text(size_t(std::max(length, 0)) + 1, L'\0');
    // The reported length may exceed the real one, so the string is cut to the count actually
    // copied, which also drops the terminator's place.
    text.resize(size_t(std::max(GetWindowTextW(control, text.data(), length + 1), 0)));
    return text;
}

// The caption as drawn: "&x" underlines x, "&&" is one ampersand.
std::wstring Drawn(HWND control, CaptionKind kind)
{
    const std::wstring text = WindowText(control);
    const auto style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    if (kind == CaptionKind::Text && (style & SS_NOPREFIX))
    {
        return text;
    }
    std::wstring drawn;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // The character after an ampersand is taken unseen: "&Save" gives "Save", and "A && B"
        // gives "A & B" because the second ampersand is pushed and not read as a prefix. A lone
        // ampersand at the very end is kept.
        if (text[i] == L'&' && i + 1 < text.size())
        {
            ++i;
        }
        drawn.push_back(text[i]);
    }
    return drawn;
}

// All in pixels, and all zero when the control yields no device context.
struct TextMeasure
{
    int width = 0;  // the advance, and what the outer glyphs reach beyond it
    int height = 0; // a line
    int zero = 0;   // the advance of "0", which sets the gap after a check box
};

TextMeasure Measure(HWND control, const std::wstring& text)
{
    TextMeasure m;
    HDC dc = GetDC(control);
    if (dc == nullptr)
    {
        return m;
    }
    auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0));
    // Widths hold only for the font the control draws with, and a fresh device context does not
    // have it selected.
    HGDIOBJ old = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    SIZE size = {};
    if (!text.empty())
    {
        GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
        // A final "t" or an opening "J" reaches past its advance in some fonts.
        ABC first = {};
        ABC last = {};
        // Negative A or C widths mean ink outside the advance: -1 in front and -2 behind add 3
        // pixels, while positive ones add nothing. The call fails for fonts that are not TrueType,
        // and the plain extent then stands.
        if (GetCharABCWidthsW(dc, text.front(), text.front(), &first) &&
            GetCharABCWidthsW(dc, text.back(), text.back(), &last))
        {
            size.cx += std::max(0, -first.abcA) + std::max(0, -last.abcC);
        }
    }
    SIZE zero = {};
    GetTextExtentPoint32W(dc, L"0", 1, &zero);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    m.width = size.cx + metrics.tmOverhang;
    m.height = metrics.tmHeight;
    m.zero = zero.cx;
    return m;
}
} // namespace

// A zero in either direction means no demand there, not a control of no size.
SIZE CaptionNeed(HWND control)
{
    const CaptionKind kind = KindOf(control);
    if (kind == CaptionKind::None)
    {
        return {0, 0};
    }
    const std::wstring text = Drawn(control, kind);
    if (text.empty())
    {
        return {0, 0};
    }
    const TextMeasure m = Measure(control, text);
    switch (kind)
    {
    case CaptionKind::Text:
        return {m.width, m.height};
    case CaptionKind::PushButton:
    {
        // The raised edge, the focus rectangle inside it and a pixel of air on each side.
        const int across = GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXFOCUSBORDER) + 2;
        const int down = GetSystemMetrics(SM_CYEDGE) + GetSystemMetrics(SM_CYFOCUSBORDER) + 1;
        // With an edge of 2 and a focus border of 1, across is 5 and down is 4, so a 40 by 13
        // caption needs 50 by 21.
        return {m.width + 2 * across, m.height + 2 * down};
    }
    case CaptionKind::CheckBox:
        // The box, half a digit of gap, the text and its focus rectangle.
        return {GetSystemMetrics(SM_CXMENUCHECK) + m.zero / 2 + m.width +
                    2 * GetSystemMetrics(SM_CXFOCUSBORDER),
                std::max(m.height, GetSystemMetrics(SM_CYMENUCHECK))};
    case CaptionKind::GroupBox:
        // The title sits in the top line, indented and with a gap on each side; what the
        // frame holds sets its height.
        return {m.width + 2 * (m.zero + 2), 0};
    case CaptionKind::None:
        break;
    }
    return {0, 0};
}

// On a missing resource `out` is reset to an empty template. The resource's memory belongs to the
// module, so nothing is freed here.
bool LoadDialogTemplate(HINSTANCE instance, int id, DialogTemplate& out)
{
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5)); // RT_DIALOG
    HGLOBAL loaded = found != nullptr ? LoadResource(instance, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr)
    {
        out = DialogTemplate();
        return false;
    }
    return ParseDialogTemplate(static_cast<const uint8_t*>(bytes), SizeofResource(instance, found), out);
}

namespace
{
std::vector<HWND> Controls(HWND dialog)
{
    // The dialog manager keeps its controls in template order, which is also the tab order.
    std::vector<HWND> controls;
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
    {
        controls.push_back(c);
    }
    return controls;
}

// Reads the control's own style bit; IsWindowVisible would also say no while the dialog itself is
// still hidden.
bool Shown(HWND control)
{
    return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
}
} // namespace

// Returns false, with nothing moved, when the controls do not match the template in number or id.
// Positions come from the template's units and not from the current rectangles, so a repeated call
// does not add to an earlier stretch.
bool ArrangeDialog(HWND dialog, const DialogTemplate& dialogTemplate)
{
    const std::vector<HWND> controls = Controls(dialog);
    const std::vector<DialogItem>& items = dialogTemplate.items;
    if (controls.size() != items.size())
    {
        return false;
    }
    std::vector<CLayoutAxis::Span> across;
    std::vector<CLayoutAxis::Span> down;
    for (size_t i = 0; i < items.size(); ++i)
    {
        // Only the low words are compared, so an id of -1 matches one stored as 65535.
        if (LOWORD(GetDlgCtrlID(controls[i])) != LOWORD(items[i].id))
        {
            return false;
        }
        // A hidden control widens nothing for a caption nobody sees; it moves all the same.
        const SIZE need = Shown(controls[i]) ? CaptionNeed(controls[i]) : SIZE{0, 0};
        const DialogUnitsRect& u = items[i].units;
        across.push_back({u.x, u.cx, int(need.cx)});
        down.push_back({u.y, u.cy, int(need.cy)});
    }
    // MapDialogRect scales left by the horizontal base unit and top by the vertical one, so the
    // value goes into both and the wanted one is read back.
    auto mapped = [dialog](int units, bool horizontal)
    {
        RECT r = {units, units, 0, 0};
        MapDialogRect(dialog, &r);
        return horizontal ? int(r.left) : int(r.top);
    };
    const CLayoutAxis x(across, dialogTemplate.units.cx, [&](int units) { return mapped(units, true); });
    const CLayoutAxis y(down, dialogTemplate.units.cy, [&](int units) { return mapped(units, false); });
    if (x.Shift(dialogTemplate.units.cx) == 0 && y.Shift(dialogTemplate.units.cy) == 0)
    {
        return true; // every caption fits where the dialog manager put it
    }
    for (size_t i = 0; i < items.size(); ++i)
    {
        const DialogUnitsRect& u = items[i].units;
        SetWindowPos(controls[i], nullptr, x.Position(u.x), y.Position(u.y), x.Length(u.x, u.cx),
                     y.Length(u.y, u.cy), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT window = {};
    RECT client = {};
    GetWindowRect(dialog, &window);
    GetClientRect(dialog, &client);
    // Window less client is the frame, which is kept: a window 310 wide with a client of 300 and
    // an extent of 340 becomes 350.
    SetWindowPos(dialog, nullptr, 0, 0, (window.right - window.left) + x.Extent() - client.right,
                 (window.bottom - window.top) + y.Extent() - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(dialog, nullptr, TRUE);
    return true;
}

std::vector<CutCaption> CutCaptions(HWND dialog)
{
    std::vector<CutCaption> cut;
    for (HWND control : Controls(dialog))
    {
        if (!Shown(control))
        {
            continue;
        }
        const SIZE need = CaptionNeed(control);
        RECT client = {};
        GetClientRect(control, &client);
        // An exact fit is not cut. Controls without a measured caption need 0 by 0 and so are not
        // listed.
        if (need.cx > client.right || need.cy > client.bottom)
        {
            cut.push_back({GetDlgCtrlID(control), WindowText(control), need, {client.right, client.bottom}});
        }
    }
    return cut;
}
