// The engine's worker thread drives the links, so they are checked under ThreadSanitizer too.
#include "links/HidLink.h"
#include "support/ClosedLinkContract.h"
#include "support/MessageCapture.h"
#include "support/NamedCases.h"
#include "support/ScriptedHidBackend.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Neighbouring bytes differ by 7 and the sequence repeats only after 251 bytes, so 64-byte pieces
// that arrive swapped, doubled or shifted do not compare equal. The values stay within 0 to 250.
Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 7 + 1) % 251); // never 0xFF, so padding shows
    return b;
}

const char* const kDefaultNotFound = "USB Device with VID= 0x4D8 and PID= 0xF7A8 is not found";

class HidLinkTest : public ::testing::Test
{
protected:
    // A failed ASSERT here leaves only this helper; the calling test goes on, then with a link
    // that may not be open.
    void OpenDefault()
    {
        m_backend.AddDevice("/dev/hidraw0", 0x04D8, 0xF7A8);
        ASSERT_TRUE(m_link.Open());
        ASSERT_TRUE(m_link.IsOpen());
    }

    CMessageCapture m_messages;
    CScriptedHidBackend m_backend;
    CHidLink m_link{LinkSettings::Usb(0x4D8, 0xF7A8), &m_backend};
};

// ---- Writing: 65-byte reports, report id 0, 0xFF after the data ----

struct CutCase
{
    const char* name;
    int32_t length;
    // The length divided by 64, rounded up: 1000 bytes need 16 reports, the last with 40 bytes.
    size_t reports;
};

class HidWriteCutTest : public HidLinkTest, public ::testing::WithParamInterface<CutCase>
{
};

TEST_P(HidWriteCutTest, CutsIntoPaddedReports)
{
    OpenDefault();
    const CutCase& c = GetParam();
    const Bytes frame = Pattern(static_cast<size_t>(c.length));
    EXPECT_TRUE(m_link.Write(frame.data(), c.length));

    ASSERT_EQ(m_backend.written.size(), c.reports);
    // Collects the data parts in the order sent, so a single comparison at the end shows lost,
    // repeated or swapped bytes.
    Bytes carried;
    for (size_t r = 0; r < c.reports; ++r)
    {
        const Bytes& report = m_backend.written[r];
        ASSERT_EQ(report.size(), static_cast<size_t>(HID_REPORT_SIZE));
        // hidapi takes the first byte of a written buffer as the report id, with 0 for a device
        // that has no numbered reports.
        EXPECT_EQ(report[0], 0);
        // For 65 bytes the second report has min(64, 65 - 64) = 1 data byte, and its bytes 2 to 64
        // must be padding.
        const size_t data = std::min<size_t>(HID_REPORT_DATA, frame.size() - r * HID_REPORT_DATA);
        carried.insert(carried.end(), report.begin() + 1, report.begin() + 1 + static_cast<long>(data));
        for (size_t i = 1 + data; i < report.size(); ++i)
            EXPECT_EQ(report[i], 0xFF) << "report " << r << " byte " << i;
    }
    EXPECT_EQ(carried, frame);
}

INSTANTIATE_TEST_SUITE_P(Lengths, HidWriteCutTest,
                         ::testing::Values(CutCase{"OneByte", 1, 1}, CutCase{"OneShortOfAReport", 63, 1},
                                           CutCase{"OneReport", 64, 1}, CutCase{"OneOverAReport", 65, 2},
                                           CutCase{"TwoReports", 128, 2}, CutCase{"ThousandBytes", 1000, 16}),
                         CaseName);

// An empty or negative length is refused before a report is sent: not even one made of padding
// alone goes out.
TEST_F(HidLinkTest, WriteOfNothingSendsNothing)
{
    OpenDefault();
    const uint8_t byte = 1;
    EXPECT_FALSE(m_link.Write(&byte, 0));
    EXPECT_FALSE(m_link.Write(&byte, -1));
    EXPECT_TRUE(m_backend.written.empty());
}

TEST_F(HidLinkTest, FailedReportDoesNotStopTheFrameAndOnlyTheLastDecides)
{
    OpenDefault();
    const Bytes frame = Pattern(150); // three reports

    // Each entry is the result of one report, 65 for a full write and -1 for a failure. The 150
    // bytes go out as 64, 64 and 22, and since the last result alone decides, a true return does
    // not mean that the earlier reports arrived.
    m_backend.writeResults = {-1, 65, 65};
    EXPECT_TRUE(m_link.Write(frame.data(), 150));
    EXPECT_EQ(m_backend.written.size(), 3u);

    m_backend.written.clear();
    m_backend.writeResults = {65, 65, -1};
    EXPECT_FALSE(m_link.Write(frame.data(), 150));
    EXPECT_EQ(m_backend.written.size(), 3u);
}

// ---- Opening: ids, order, path restriction, refused devices ----

struct OpenCase
{
    const char* name;
    uint32_t vendorId;
    uint32_t productId;
    const char* devicePath;
    // Device path to the errno its open fails with; a path not listed opens normally.
    std::map<std::string, int> refused;
    const char* opened; // nullptr: the open fails
    HidOpenFailure failure;
    const char* failurePath;
};

class HidOpenTest : public HidLinkTest, public ::testing::WithParamInterface<OpenCase>
{
protected:
    // Two devices share the ids, so both the listing order and the path restriction have something
    // to choose between; the last one shares only the vendor id.
    void SetUp() override
    {
        m_backend.AddDevice("/dev/hidraw0", 0x046D, 0xC52B); // someone's mouse
        m_backend.AddDevice("/dev/hidraw1", 0x04D8, 0xF7A8);
        m_backend.AddDevice("/dev/hidraw2", 0x04D8, 0xF7A8);
        m_backend.AddDevice("/dev/hidraw3", 0x04D8, 0x003C);
    }
};

TEST_P(HidOpenTest, PicksTheRightDeviceOrFailsWithTheCause)
{
    const OpenCase& c = GetParam();
    m_backend.openErrors = c.refused;
    CHidLink link(LinkSettings::Usb(c.vendorId, c.productId, c.devicePath != nullptr ? c.devicePath : ""),
                  &m_backend);
    const bool result = link.Open();

    EXPECT_EQ(link.LastFailure(), c.failure);
    EXPECT_EQ(link.LastFailurePath(), c.failurePath);
    if (c.opened != nullptr)
    {
        EXPECT_TRUE(result);
        EXPECT_TRUE(link.IsOpen());
        EXPECT_EQ(m_backend.opened, std::vector<std::string>{c.opened});
        EXPECT_EQ(link.SavedDevicePath(), c.opened);
        // Two devices have the ids: the window tells the operator it had a choice.
        EXPECT_EQ(link.MatchingDevices(), c.devicePath != nullptr && c.devicePath[0] != '\0' ? 1u : 2u);
        EXPECT_TRUE(m_messages.Messages().empty());
    }
    else
    {
        EXPECT_FALSE(result);
        EXPECT_FALSE(link.IsOpen());
        EXPECT_TRUE(m_backend.opened.empty());
        const auto shown = m_messages.Messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, "");
        EXPECT_EQ(shown[0].icon, MessageIcon::Error);
        EXPECT_EQ(shown[0].text.rfind("USB Device with VID= 0x", 0), 0u) << shown[0].text;
    }
}

const HidOpenFailure kNone = HidOpenFailure::None;

// The cases with ids above 16 bits use values whose low half belongs to a present device: 0x104D8
// cut to 16 bits would be 0x04D8 and find /dev/hidraw1, so the ids must be compared at full width.
// Refusals map EACCES and EPERM to NoAccess, EBUSY to Busy and the other errno tried, ENOENT, to
// OpenFailed. With two refused matches the first cause is reported together with its path, so
// EBUSY on /dev/hidraw1 outranks the later EACCES.
INSTANTIATE_TEST_SUITE_P(
    Cases, HidOpenTest,
    ::testing::Values(
        OpenCase{"FirstMatchWins", 0x4D8, 0xF7A8, nullptr, {}, "/dev/hidraw1", kNone, ""},
        OpenCase{"EmptyPathIsNoRestriction", 0x4D8, 0xF7A8, "", {}, "/dev/hidraw1", kNone, ""},
        OpenCase{"PathRestrictsTheMatch", 0x4D8, 0xF7A8, "/dev/hidraw2", {}, "/dev/hidraw2", kNone, ""},
        OpenCase{"PathOfADeviceWithOtherIds",
                 0x4D8,
                 0xF7A8,
                 "/dev/hidraw3",
                 {},
                 nullptr,
                 HidOpenFailure::NotFound,
                 ""},
        OpenCase{"VendorAbove16BitsNeverMatches",
                 0x104D8,
                 0xF7A8,
                 nullptr,
                 {},
                 nullptr,
                 HidOpenFailure::NotFound,
                 ""},
        OpenCase{"ProductAbove16BitsNeverMatches",
                 0x4D8,
                 0x1F7A8,
                 nullptr,
                 {},
                 nullptr,
                 HidOpenFailure::NotFound,
                 ""},
        OpenCase{"RefusedMatchIsPassedOver",
                 0x4D8,
                 0xF7A8,
                 nullptr,
                 {{"/dev/hidraw1", EACCES}},
                 "/dev/hidraw2",
                 kNone,
                 ""},
        OpenCase{"OnlyMatchRefusedAccess",
                 0x4D8,
                 0x3C,
                 nullptr,
                 {{"/dev/hidraw3", EACCES}},
                 nullptr,
                 HidOpenFailure::NoAccess,
                 "/dev/hidraw3"},
        OpenCase{"OnlyMatchNotPermitted",
                 0x4D8,
                 0x3C,
                 nullptr,
                 {{"/dev/hidraw3", EPERM}},
                 nullptr,
                 HidOpenFailure::NoAccess,
                 "/dev/hidraw3"},
        OpenCase{"OnlyMatchBusy",
                 0x4D8,
                 0x3C,
                 nullptr,
                 {{"/dev/hidraw3", EBUSY}},
                 nullptr,
                 HidOpenFailure::Busy,
                 "/dev/hidraw3"},
        OpenCase{"OnlyMatchOtherwiseFailed",
                 0x4D8,
                 0x3C,
                 nullptr,
                 {{"/dev/hidraw3", ENOENT}},
                 nullptr,
                 HidOpenFailure::OpenFailed,
                 "/dev/hidraw3"},
        OpenCase{"AllMatchesRefusedFirstCauseKept",
                 0x4D8,
                 0xF7A8,
                 nullptr,
                 {{"/dev/hidraw1", EBUSY}, {"/dev/hidraw2", EACCES}},
                 nullptr,
                 HidOpenFailure::Busy,
                 "/dev/hidraw1"}),
    CaseName);

TEST_F(HidLinkTest, NotFoundTextCarriesTheIdsInHex)
{
    // No device is registered here, so both opens fail. An id above 16 bits must appear whole, as
    // 0x1FFFF and not 0xFFFF.
    CHidLink odd(LinkSettings::Usb(0x1FFFF, 0xABC), &m_backend);
    EXPECT_FALSE(m_link.Open());
    EXPECT_FALSE(odd.Open());
    const auto shown = m_messages.Messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, kDefaultNotFound);
    EXPECT_EQ(shown[1].text, "USB Device with VID= 0x1FFFF and PID= 0xABC is not found");
    EXPECT_EQ(m_link.OpenFailure(), kDefaultNotFound);
    EXPECT_EQ(odd.OpenFailure(), shown[1].text);
}

TEST_F(HidLinkTest, ReopenReleasesTheDeviceHeldSoFar)
{
    OpenDefault();
    // The second open closes the device first held, even though it ends up with the same path
    // again.
    ASSERT_TRUE(m_link.Open());
    EXPECT_EQ(m_backend.closed, std::vector<std::string>{"/dev/hidraw0"});
}

TEST_F(HidLinkTest, CloseAndDestructionReleaseTheDevice)
{
    OpenDefault();
    EXPECT_TRUE(m_link.Close());
    EXPECT_FALSE(m_link.IsOpen());
    // A second close returns false and does not release the device again, which the count of one
    // confirms.
    EXPECT_FALSE(m_link.Close());
    EXPECT_EQ(m_backend.closed.size(), 1u);

    {
        // m_link has been closed, so the next entry in the list can only come from this link's
        // destructor.
        CHidLink scoped(LinkSettings::Usb(0x4D8, 0xF7A8), &m_backend);
        ASSERT_TRUE(scoped.Open());
    }
    EXPECT_EQ(m_backend.closed.size(), 2u);
}

// ---- Reading ----

TEST_F(HidLinkTest, ReadHandsOnOnlyTheBytesTheDeviceFilled)
{
    OpenDefault();
    const Bytes whole = Pattern(64);
    const Bytes part = Pattern(10);
    // One entry for each read: the result, then the bytes. They stand for a full report, a
    // time-out and a short report.
    m_backend.reads = {{64, whole}, {0, {}}, {10, part}};

    uint8_t buffer[256];
    std::memset(buffer, 0xAA, sizeof buffer);
    ASSERT_EQ(m_link.Read(buffer, 245, OWN_READ_WAIT), 64);
    EXPECT_EQ(Bytes(buffer, buffer + 64), whole);
    EXPECT_EQ(buffer[64], 0xAA);
    // The caller offers 245 bytes, but the link asks the device for no more than one report's
    // data.
    EXPECT_EQ(m_backend.lastReadLength, static_cast<size_t>(HID_REPORT_DATA));
    EXPECT_EQ(m_backend.lastReadTimeout, HID_READ_TIMEOUT_MS);

    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(m_link.Read(buffer, 245, OWN_READ_WAIT), 0); // time-out
    EXPECT_EQ(buffer[0], 0xAA);

    ASSERT_EQ(m_link.Read(buffer, 245, OWN_READ_WAIT), 10);
    EXPECT_EQ(Bytes(buffer, buffer + 10), part);
    EXPECT_EQ(buffer[10], 0xAA);
    EXPECT_FALSE(m_link.DeviceLost());
}

// hidapi offers nothing to wait on besides its read: the caller's bound goes to it, capped at
// the link's own wait.
TEST_F(HidLinkTest, ReadWaitsAsLongAsAskedUpToItsOwnWait)
{
    OpenDefault();
    // Pairs of the wait asked for and the wait hidapi must get. Zero is passed on as it is, so a
    // caller can poll without waiting; one millisecond above the link's own wait is cut back to
    // it.
    const std::pair<int, int> waits[] = {{OWN_READ_WAIT, HID_READ_TIMEOUT_MS},
                                         {0, 0},
                                         {20, 20},
                                         {HID_READ_TIMEOUT_MS + 1, HID_READ_TIMEOUT_MS}};
    uint8_t buffer[256];
    for (const auto& [asked, passed] : waits)
    {
        EXPECT_EQ(m_link.Read(buffer, 245, asked), 0);
        EXPECT_EQ(m_backend.lastReadTimeout, passed) << "asked " << asked;
    }
}

TEST_F(HidLinkTest, VanishedDeviceIsReportedUntilClose)
{
    OpenDefault();
    // The loss shows in DeviceLost and Gone, not in the result of Read, which is 0 as on a
    // time-out. A caller that polls must check them to tell the two apart.
    m_backend.reads = {{-1, {}}};
    uint8_t buffer[256];
    EXPECT_EQ(m_link.Read(buffer, 245, OWN_READ_WAIT), 0);
    EXPECT_TRUE(m_link.DeviceLost());
    EXPECT_EQ(m_link.Read(buffer, 245, OWN_READ_WAIT), 0); // stays lost while the link is open
    EXPECT_TRUE(m_link.DeviceLost());
    EXPECT_EQ(m_link.Gone(), LinkGone::Removed);
    m_link.Close();
    EXPECT_FALSE(m_link.DeviceLost());
    EXPECT_EQ(m_link.Gone(), LinkGone::No);
}

// ---- Removal check ----

TEST_F(HidLinkTest, MatchesTheSavedPathApartFromCase)
{
    EXPECT_FALSE(m_link.MatchesDevicePath("/dev/hidraw0")); // nothing opened yet
    // An empty path must match nothing, although no path has been saved yet.
    EXPECT_FALSE(m_link.MatchesDevicePath(""));
    OpenDefault();
    EXPECT_TRUE(m_link.MatchesDevicePath("/dev/hidraw0"));
    EXPECT_TRUE(m_link.MatchesDevicePath("/DEV/HIDRAW0"));
    // One character more, one fewer and another last digit: the whole path has to agree, not just
    // its beginning.
    EXPECT_FALSE(m_link.MatchesDevicePath("/dev/hidraw01"));
    EXPECT_FALSE(m_link.MatchesDevicePath("/dev/hidraw"));
    EXPECT_FALSE(m_link.MatchesDevicePath("/dev/hidraw1"));
    EXPECT_FALSE(m_link.MatchesDevicePath(nullptr));
    m_link.Close();
    EXPECT_TRUE(m_link.MatchesDevicePath("/dev/hidraw0")); // Close keeps the path
}

// ---- The real hidapi backend (no such device on the test machine) ----

TEST(HidLinkHidapi, AbsentDeviceTellsTheOperatorTheIds)
{
    CMessageCapture messages;
    CHidLink odd(LinkSettings::Usb(0x1FFFF, 0x1F7A8));
    CHidLink link;
    EXPECT_FALSE(odd.Open());
    EXPECT_FALSE(link.Open());
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.LastFailure(), HidOpenFailure::NotFound);
    const auto shown = messages.Messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "USB Device with VID= 0x1FFFF and PID= 0x1F7A8 is not found");
    EXPECT_EQ(shown[1].text, kDefaultNotFound);
    EXPECT_EQ(shown[1].icon, MessageIcon::Error);
}

// A device that went between the listing and the open: no handle, and the system's own cause,
// "no such file", whichever form of path the system uses. Where hidapi cannot start at all
// (Wine 8 lacks a configuration-manager call it looks up), the backend says "no device".
TEST(HidLinkHidapi, OpenOfAnAbsentPathFailsWithNoSuchFile)
{
    // Both forms of path are tried on every system; the one foreign to it must fail in the same
    // way.
    const char* const paths[] = {
        "/dev/tovik-no-such-hidraw",
        R"(\\?\hid#vid_04d8&pid_f7a8#tovik-no-such-device#{4d1e55b2-f16f-11cf-88cb-001111000030})",
    };
    for (const char* path : paths)
    {
        EXPECT_EQ(HidOpenRefusal(path), ENOENT) << path;
        // Starts at 0 so that a failure reported without a cause does not pass the check below.
        int error = 0;
        EXPECT_EQ(HidapiBackend().OpenPath(path, &error), nullptr) << path;
        EXPECT_TRUE(error == ENOENT || (error == ENODEV && HidapiBackend().Enumerate().empty()))
            << path << ": " << std::strerror(error);
    }
}

TEST(HidLinkHidapi, NodeThatOpensForReadingAndWritingIsNoRefusal)
{
    // An ordinary file takes the place of a device node here, since it too opens for reading and
    // writing.
    const std::string path = WriteTempFile("hid-node", ".bin", "report");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(HidOpenRefusal(path.c_str()), 0);
    RemoveTempFile(path);
}

// A node that opens but answers no HID request (a plain file) is no device, and no handle is left
// open behind the refusal.
TEST(HidLinkHidapi, AFileThatIsNoHidDeviceIsRefused)
{
    const std::string path = WriteTempFile("hid-not-a-device", ".bin", "report");
    ASSERT_FALSE(path.empty());
    const int handlesBefore = OpenHandleCount();
    int error = 0;
    EXPECT_EQ(HidapiBackend().OpenPath(path.c_str(), &error), nullptr);
    EXPECT_NE(error, 0);
    EXPECT_EQ(OpenHandleCount(), handlesBefore);
    RemoveTempFile(path);
}

// ---- hidapi's wide strings as UTF-8 ----

struct TextCase
{
    const char* name;
    std::wstring text; // built from code units: wchar_t is 32 bits here, 16 on Windows
    std::string utf8;
};

std::wstring Units(std::initializer_list<uint32_t> units)
{
    std::wstring text;
    for (uint32_t unit : units)
        text += static_cast<wchar_t>(unit);
    return text;
}

class HidTextTest : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(HidTextTest, BecomesUtf8)
{
    EXPECT_EQ(HidTextToUtf8(GetParam().text.c_str()), GetParam().utf8);
}

// A surrogate half without its partner becomes EF BF BD, the UTF-8 form of U+FFFD, and the
// characters around it are kept. Two halves in the wrong order count as two separate errors and
// give it twice. Some expected strings are split because a following "e", "b" or "5" is a hex
// digit and would be read as part of the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Texts, HidTextTest,
    ::testing::Values(TextCase{"Empty", L"", ""}, TextCase{"Ascii", L"Tovik HID", "Tovik HID"},
                      TextCase{"TwoBytes", L"Gr\u00FC\u00DFe",
                               "Gr\xC3\xBC\xC3\x9F"
                               "e"},
                      TextCase{"ThreeBytes", L"\u20AC5",
                               "\xE2\x82\xAC"
                               "5"},
                      // One character beyond the first 64 Ki: one unit here, a surrogate pair on
                      // Windows; the same four bytes either way.
                      TextCase{"BeyondTheBasicPlane", L"a\U0001F50Cb",
                               "a\xF0\x9F\x94\x8C"
                               "b"},
                      TextCase{"LoneHighHalf", Units({'a', 0xD83D, 'b'}),
                               "a\xEF\xBF\xBD"
                               "b"},
                      TextCase{"HighHalfAtTheEnd", Units({'a', 0xD83D}), "a\xEF\xBF\xBD"},
                      TextCase{"LoneLowHalf", Units({0xDD0C, 'b'}),
                               "\xEF\xBF\xBD"
                               "b"},
                      TextCase{"HalvesTheWrongWayRound", Units({0xDD0C, 0xD83D}),
                               "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    CaseName);

TEST(HidText, NoTextIsEmpty)
{
    EXPECT_EQ(HidTextToUtf8(nullptr), "");
}

// The device is listed but nothing here opens the link, so the shared closed-link tests meet a
// device that is present and could answer.
class CHidBench
{
public:
    CHidBench() { m_backend.AddDevice("/dev/hidraw0", 0x04D8, 0xF7A8); }
    bool Ready() const { return true; }
    IByteLink& Link() { return m_link; }
    // Sets the counter to zero, so DeviceHeardNothing speaks only of the calls made after it.
    void Quiet() { m_backend.calls = 0; }
    // Leaves three bytes waiting, so a read that did reach the backend would have something to
    // return.
    void DeviceSays() { m_backend.reads = {{3, Bytes{0x01, 0x02, 0x03}}}; }
    bool DeviceHeardNothing() const { return m_backend.calls == 0; }

private:
    CScriptedHidBackend m_backend;
    CHidLink m_link{LinkSettings::Usb(0x4D8, 0xF7A8), &m_backend};
};

INSTANTIATE_TYPED_TEST_SUITE_P(Hid, ClosedLinkTest, CHidBench);

} // namespace
