// The resources of tovik-loader.exe, linked into this test as into the program: the two dialog
// templates, the About entry's text, the icon, the version and the manifest. None of it needs
// a display.
#include "common/Version.h"
#include "support/NamedCases.h"
#include "winapp/CaptionLayout.h"
#include "winapp/DialogTemplate.h"
#include "winapp/resource.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <windows.h>

#include <string>
#include <vector>

namespace
{
// Every resource lookup in these tests goes through this handle. GetModuleHandleW adds no
// reference, so nothing has to be released.
HINSTANCE Self()
{
    return GetModuleHandleW(nullptr);
}

// One expected control. Rows are matched with the parsed template by index, so a control moved
// within the template fails even when nothing else about it changed.
struct ItemCase
{
    // Not a key: IDC_STATIC stands in several rows, and there only the position tells the controls
    // apart.
    int id;
    const wchar_t* className;
    const wchar_t* text;
    // Position and size within the dialog, in dialog units and not pixels, so the expectation does
    // not depend on font or screen.
    DialogUnitsRect units;
    // Compared in both directions: a control that is visible where this says false fails as well.
    bool shown;
    DWORD styles; // bits the control must have besides WS_CHILD
};

// Styles the table gives more than one control.
constexpr DWORD PUSH = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD CHECK = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD FIELD = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
// SS_LEFT has the value 0, so WS_GROUP is the bit a mask comparison sees here.
constexpr DWORD LABEL = SS_LEFT | WS_GROUP;
// With CBS_SORT the combo box sorts what CB_ADDSTRING gives it. Code that wants its own order has
// to insert by index.
constexpr DWORD LIST = CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD LOG = ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | WS_TABSTOP;

// The main window's controls in template order, which is the tab order.
// clang-format off
const ItemCase MAIN_ITEMS[] = {
    {IDC_LOAD_HEX,          L"Button",            L"Load Hex File",          {273, 11, 60, 14},   true,  PUSH},
    {IDC_PROGRAM,           L"Button",            L"Program",                {209, 29, 58, 14},   true,  PUSH},
    {IDC_VERIFY,            L"Button",            L"Verify",                 {273, 29, 60, 14},   true,  PUSH},
    {IDC_ERASE,             L"Button",            L"Erase",                  {339, 11, 60, 14},   true,  PUSH},
    {IDC_RUN_APP,           L"Button",            L"Run Application",        {339, 29, 60, 14},   true,  PUSH},
    {IDC_PROGRESS,          L"msctls_progress32", L"",                       {209, 66, 192, 8},   true,  WS_BORDER},
    {IDC_CONSOLE,           L"Edit",              L"",                       {209, 77, 192, 106}, true,  LOG},
    {IDC_COM_PORT,          L"ComboBox",          L"",                       {23, 35, 54, 59},    false, LIST},
    {IDC_BAUD_RATE,         L"ComboBox",          L"",                       {86, 35, 54, 59},    false, LIST},
    {IDC_COMM_GROUP,        L"Button",            L"Communication Settings", {7, 7, 192, 176},    true,  BS_GROUPBOX},
    {IDC_BAUD_LABEL,        L"Static",            L"Baud Rate",              {85, 25, 34, 8},     false, LABEL},
    {IDC_CONNECT,           L"Button",            L"Connect",                {339, 46, 60, 14},   true,  PUSH},
    {IDC_ERASE_PROG_VERIFY, L"Button",            L"Erase-Program-Verify",   {209, 46, 124, 14},  true,  PUSH},
    {IDC_BOOT_VER,          L"Button",            L"Bootloader Ver",         {209, 11, 58, 14},   true,  PUSH},
    {IDC_STATIC,            L"Button",            L"Serial Port",            {15, 16, 175, 38},   false, BS_GROUPBOX},
    {IDC_COM_LABEL,         L"Static",            L"Com Port",               {23, 26, 30, 8},     false, LABEL},
    {IDC_STATIC,            L"Button",            L"USB",                    {15, 57, 175, 40},   true,  BS_GROUPBOX},
    {IDC_VID,               L"Edit",              L"",                       {26, 78, 50, 14},    true,  FIELD},
    {IDC_PID,               L"Edit",              L"",                       {85, 78, 53, 14},    true,  FIELD},
    {IDC_STATIC,            L"Static",            L"VID",                    {25, 67, 12, 8},     true,  LABEL},
    {IDC_STATIC,            L"Static",            L"PID",                    {85, 67, 12, 8},     true,  LABEL},
    {IDC_SERIAL_ENABLE,     L"Button",            L"Enable",                 {149, 38, 37, 10},   false, CHECK},
    {IDC_USB_ENABLE,        L"Button",            L"Enable",                 {149, 83, 37, 10},   true,  CHECK},
    {IDC_STATIC,            L"Button",            L"Ethernet",               {15, 102, 176, 66},  false, BS_GROUPBOX},
    {IDC_IP_ADDRESS,        L"SysIPAddress32",    L"",                       {25, 123, 113, 15},  false, WS_TABSTOP},
    {IDC_STATIC,            L"Static",            L"IP Address",             {25, 114, 36, 8},    false, LABEL},
    {IDC_ETH_ENABLE,        L"Button",            L"Enable",                 {150, 155, 37, 10},  false, CHECK},
    {IDC_UDP_PORT,          L"Edit",              L"",                       {25, 150, 68, 14},   false, FIELD},
    {IDC_STATIC,            L"Static",            L"UDP Port",               {25, 140, 30, 8},    false, LABEL},
};
// clang-format on

const ItemCase ABOUT_ITEMS[] = {
    {IDC_STATIC, L"Static", L"", {11, 17, 20, 20}, false, SS_ICON},
    {IDC_STATIC,
     L"Static",
     L"Tovik Firmware Loader Version " TOVIK_VERSION_SHORT,
     {40, 10, 119, 8},
     true,
     SS_LEFT | SS_NOPREFIX},
    {IDC_STATIC, L"Static", L"Loads Intel HEX firmware", {40, 25, 119, 8}, true, SS_LEFT},
    {IDOK, L"Button", L"OK", {178, 7, 50, 16}, true, BS_DEFPUSHBUTTON | WS_TABSTOP},
};

// One dialog template as it is expected, frame first and then its controls. The styles are split
// into bits that must be set and bits that must be clear; bits in neither mask are left open.
struct DialogCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    int id;
    const wchar_t* caption;
    // Only the width and the height are compared; the two zeros in front are place holders.
    DialogUnitsRect units;
    DWORD styles;
    DWORD absentStyles;
    // Compared as a whole, unlike the ordinary styles: one extended bit too many fails.
    DWORD exStyles;
    std::vector<ItemCase> items;
};

// The main window carries WS_VISIBLE in its template, while the About box must not: the dialog
// manager shows a modal box itself once it has been initialised.
const DialogCase DIALOGS[] = {
    {"main",
     IDD_MAIN,
     L"Tovik Firmware Loader V" TOVIK_VERSION_SHORT,
     {0, 0, 408, 190},
     DS_SHELLFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
     WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME,
     WS_EX_APPWINDOW,
     std::vector<ItemCase>(std::begin(MAIN_ITEMS), std::end(MAIN_ITEMS))},
    {"about",
     IDD_ABOUT,
     L"About Tovik Firmware Loader",
     {0, 0, 235, 55},
     DS_SHELLFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
     WS_VISIBLE | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME,
     0,
     std::vector<ItemCase>(std::begin(ABOUT_ITEMS), std::end(ABOUT_ITEMS))},
};

class DialogTemplateTest : public testing::TestWithParam<DialogCase>
{
};

// Parses the template with the program's own reader and compares it field by field. The two
// ASSERTs guard what follows them: without a parsed template there is nothing to compare, and with
// a different number of controls the loop would index past the end of t.items.
TEST_P(DialogTemplateTest, HoldsTheControlsInTemplateOrder)
{
    const DialogCase& c = GetParam();
    DialogTemplate t;
    ASSERT_TRUE(LoadDialogTemplate(Self(), c.id, t));
    EXPECT_EQ(t.caption, c.caption);
    EXPECT_EQ(t.fontName, L"MS Shell Dlg");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.units.cx, c.units.cx);
    EXPECT_EQ(t.units.cy, c.units.cy);
    // Masking first lets further style bits pass: the check is that all the wanted ones are there.
    EXPECT_EQ(t.style & c.styles, c.styles);
    EXPECT_EQ(t.style & c.absentStyles, 0u);
    EXPECT_EQ(t.exStyle, c.exStyles);
    ASSERT_EQ(t.items.size(), c.items.size());
    for (size_t i = 0; i < c.items.size(); ++i)
    {
        const ItemCase& want = c.items[i];
        const DialogItem& got = t.items[i];
        // Adds the index and the identifier to any failure in this round of the loop; the
        // comparisons alone would not tell which control differs.
        SCOPED_TRACE(testing::Message() << "control " << i << " (id " << want.id << ")");
        EXPECT_EQ(got.id, want.id);
        // Window class names do not depend on case, so the comparison ignores it (TRUE). The two
        // -1 say that both strings end with a zero.
        EXPECT_EQ(CompareStringOrdinal(got.className.c_str(), -1, want.className, -1, TRUE), CSTR_EQUAL);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.units.x, want.units.x);
        EXPECT_EQ(got.units.y, want.units.y);
        EXPECT_EQ(got.units.cx, want.units.cx);
        EXPECT_EQ(got.units.cy, want.units.cy);
        EXPECT_EQ((got.style & WS_VISIBLE) != 0, want.shown);
        EXPECT_EQ(got.style & want.styles, want.styles);
        // A control is enabled in the template: the window decides what is disabled.
        EXPECT_EQ(got.style & WS_DISABLED, 0u);
    }
}

// A template that ends anywhere before its last control is refused, never read past.
TEST_P(DialogTemplateTest, RefusesEveryShortenedCopy)
{
    // 5 is the value of RT_DIALOG, the resource type of dialog templates.
    HRSRC found = FindResourceW(Self(), MAKEINTRESOURCEW(GetParam().id), MAKEINTRESOURCEW(5));
    ASSERT_NE(found, nullptr);
    // The pointer leads into the loaded module itself: it stays valid while the module is loaded
    // and is not freed. The length has to be asked for separately.
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(Self(), found)));
    const DWORD size = SizeofResource(Self(), found);
    DialogTemplate t;
    ASSERT_TRUE(ParseDialogTemplate(bytes, size, t));
    // The last control may end in padding the resource compiler added.
    size_t complete = size;
    // Takes bytes off the end for as long as the rest still parses, which leaves in `complete` the
    // length the parser really needs. With 100 bytes of which the last 2 are padding, 99 and 98
    // parse, 97 does not, and `complete` stays at 98. The test for zero keeps complete - 1 from
    // wrapping round.
    while (complete > 0 && ParseDialogTemplate(bytes, complete - 1, t))
    {
        --complete;
    }
    // At most 3 bytes may be padding, as much as aligning to 4 bytes can add. For a size of 100, a
    // `complete` of 97 passes (101 > 100) and 96 fails (100 > 100). A parser that accepted
    // templates with real content cut off would be caught here.
    EXPECT_GT(complete + 4, size_t(size));
    for (size_t length = 0; length < complete; ++length)
    {
        // The copy is exactly as long as what the parser is told. In the resource itself the
        // missing bytes would still follow, and a read beyond the given length would go unnoticed.
        const std::vector<uint8_t> copy(bytes, bytes + length);
        EXPECT_FALSE(ParseDialogTemplate(copy.data(), copy.size(), t)) << length << " bytes";
    }
}

// Both tests of the suite run for each dialog, so a new row in DIALOGS is covered by the two at
// once.
INSTANTIATE_TEST_SUITE_P(Dialogs, DialogTemplateTest, testing::ValuesIn(DIALOGS), CaseName);

TEST(DialogTemplateForm, RefusesTheOldFormAndOtherBytes)
{
    // An old-style template starts with its style, not with version 1 and 0xFFFF.
    const uint8_t oldForm[] = {0xC0, 0x00, 0xC8, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The signature 0xFFFF is in its place, but the version word in front of it is 2: the
    // signature alone must not be enough.
    const uint8_t otherVersion[] = {2, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0};
    DialogTemplate t;
    EXPECT_FALSE(ParseDialogTemplate(oldForm, sizeof oldForm, t));
    EXPECT_FALSE(ParseDialogTemplate(otherVersion, sizeof otherVersion, t));
    // With a length of 0 the parser has to refuse before it reads, or it would read through the
    // null pointer.
    EXPECT_FALSE(ParseDialogTemplate(nullptr, 0, t));
}

TEST(Resources, TheAboutEntryAndTheIcon)
{
    // LoadStringW returns the number of characters copied and 0 when there is no such string,
    // hence the ASSERT_GT. The ampersand in the expected text marks the menu entry's access key.
    wchar_t text[64] = {};
    ASSERT_GT(LoadStringW(Self(), IDS_ABOUT_ITEM, text, 64), 0);
    EXPECT_STREQ(text, L"&About ...");

    // One picture: 96 x 96 in 256 colours.
    HRSRC group = FindResourceW(Self(), MAKEINTRESOURCEW(IDI_MAIN), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    const auto* directory = static_cast<const uint8_t*>(LockResource(LoadResource(Self(), group)));
    // A header of 6 bytes and one entry of 14 must be there before the bytes below are read at
    // fixed offsets.
    ASSERT_GE(SizeofResource(Self(), group), 6u + 14u);
    // The fields are 16-bit words with the low byte first, put together from single bytes: 1 and 0
    // give 1.
    EXPECT_EQ(directory[4] | (directory[5] << 8), 1); // images
    const uint8_t* entry = directory + 6;
    EXPECT_EQ(entry[0], 96);                  // width
    EXPECT_EQ(entry[1], 96);                  // height
    EXPECT_EQ(entry[6] | (entry[7] << 8), 8); // bits per pixel
    // The directory only describes the picture; this shows that the system can make an icon of it.
    // LoadIconW returns a shared icon, which is not to be destroyed.
    EXPECT_NE(LoadIconW(Self(), MAKEINTRESOURCEW(IDI_MAIN)), nullptr);
}

// Looks one named string up in a version block that has already been read. The value lies inside
// `info`; the return copies it, so the result may outlive the block.
std::wstring VersionString(const std::vector<uint8_t>& info, const wchar_t* name)
{
    wchar_t* value = nullptr;
    UINT length = 0;
    // The middle part is language and code page in hexadecimal: 0409 is U.S. English and 04e4 is
    // 1252, the same pair the Translation entry must name.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr)
    {
        // A missing string thus shows up as a readable mismatch in the caller's EXPECT_EQ, with no
        // null pointer to build a string from.
        return L"(none)";
    }
    return value;
}

// Reads the version back from the executable file on disk, first the binary numbers and then the
// strings, and holds both against the macros of common/Version.h.
TEST(Resources, TheVersionComesFromTheProject)
{
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two 16-bit numbers, the more significant one in the high word: version
    // 1.2.3 would be 0x00010002 in MS and 0x0003 in the high word of LS.
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), TOVIK_VERSION_MAJOR);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), TOVIK_VERSION_MINOR);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), TOVIK_VERSION_PATCH);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

    // U.S. English, code page 1252.
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // The length is in bytes: 4 make one pair of language and code page, which is what the two
    // reads below take.
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1252);

    // The empty wide literal in front turns the macro's narrow literal into a wide one when the
    // compiler joins the two.
    EXPECT_EQ(VersionString(info, L"FileVersion"), L"" TOVIK_VERSION_SHORT);
    EXPECT_EQ(VersionString(info, L"ProductVersion"), L"" TOVIK_VERSION_SHORT);
    EXPECT_EQ(VersionString(info, L"FileDescription"), L"Tovik Bootloader Application");
    EXPECT_EQ(VersionString(info, L"ProductName"), L"Tovik Firmware Loader");
}

// The manifest takes effect: the common controls in use are version 6, those that draw with
// visual styles.
TEST(Resources, TheManifestBringsCommonControlsSix)
{
    // Identifier 1 is where Windows looks for the manifest of an executable when it starts a
    // process.
    HRSRC found = FindResourceW(Self(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(found, nullptr);
    const auto* text = static_cast<const char*>(LockResource(LoadResource(Self(), found)));
    // The resource has no terminating zero, so the string is built with its length.
    const std::string manifest(text, SizeofResource(Self(), found));
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);

    // Loaded from the side-by-side store, not the system folder's version 5. (Wine's version 6
    // reports 5.81 from DllGetVersion, so the place is what tells.)
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&controls));
    // GetModuleHandleW only finds a module that is already loaded. The call to
    // InitCommonControlsEx above needs comctl32, so it is in the process by now.
    HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
    ASSERT_NE(comctl, nullptr);
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(comctl, path, MAX_PATH), 0u);
    std::wstring lower = path;
    // Lowers the case in place, because find() below compares exactly and the case of a module's
    // path is not fixed.
    CharLowerW(lower.data());
    // The searched text stops after "6.", so any build of version 6 will do.
    EXPECT_NE(lower.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6."), std::wstring::npos)
        << "comctl32 from " << std::string(lower.begin(), lower.end());
}

} // namespace
