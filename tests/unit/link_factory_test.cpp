// The one place that knows the kinds of link: each kind of settings makes its link, closed,
// named as messages name it and opening with those settings; any other kind makes none.
#include "links/HidLink.h"
#include "links/LinkFactory.h"
#include "links/SerialLink.h"
#include "links/UdpLink.h"
#include "support/MessageCapture.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{

// No USB device present; counts how often the link looked.
class CEmptyHidBackend : public IHidBackend
{
public:
    // Finds nothing, so Open() on a USB link fails at the search and OpenPath is not needed. The
    // count shows whether a link consulted this backend at all.
    std::vector<HidDeviceInfo> Enumerate() override
    {
        ++enumerations;
        return {};
    }
    HidHandle OpenPath(const char*, int*) override { return nullptr; }
    int Write(HidHandle, const uint8_t*, size_t) override { return -1; }
    int ReadTimeout(HidHandle, uint8_t*, size_t, int) override { return -1; }
    void Close(HidHandle) override {}

    int enumerations = 0;
};

// The cast lets the table hold kinds that no settings builder makes, such as 3 and -1. The other
// fields keep their defaults.
LinkSettings OfKind(int kind)
{
    LinkSettings settings;
    settings.kind = static_cast<LinkKind>(kind);
    return settings;
}

struct FactoryCase
{
    const char* name;
    LinkSettings settings;
    const std::type_info* type; // nullptr: no link
    const char* linkName;
    // When set, the same text is expected from OpenFailure() and as the single message shown.
    const char* openFailure; // nullptr: it opens
};

class LinkFactoryTest : public ::testing::TestWithParam<FactoryCase>
{
protected:
    CMessageCapture m_messages;
    // The link made in the test body points at this backend and is destroyed when the body ends,
    // before the fixture's members.
    CEmptyHidBackend m_backend;
};

TEST_P(LinkFactoryTest, MakesTheLinkOfTheKindWithItsSettings)
{
    const FactoryCase& c = GetParam();
    const std::unique_ptr<IByteLink> link = MakeLink(c.settings, &m_backend);
    // For a kind without a link only the null result counts; the case's name and failure text are
    // not looked at.
    if (c.type == nullptr)
    {
        EXPECT_EQ(link, nullptr);
        return;
    }
    ASSERT_NE(link, nullptr);
    // typeid gives the dynamic type only for an object of a polymorphic class, so it is asked of a
    // reference to the link and not of the pointer.
    const IByteLink& made = *link;
    EXPECT_EQ(typeid(made), *c.type);
    EXPECT_FALSE(link->IsOpen());
    EXPECT_EQ(link->Name(), c.linkName);

    EXPECT_EQ(link->Open(), c.openFailure == nullptr);
    EXPECT_EQ(link->IsOpen(), c.openFailure == nullptr);
    // A std::string must not be built from a null pointer, so an expected success becomes the
    // empty text, which is also what OpenFailure() must then give.
    const std::string failure = c.openFailure != nullptr ? c.openFailure : "";
    EXPECT_EQ(link->OpenFailure(), failure);
    const auto shown = m_messages.Messages();
    // Fatal, because shown[0] below must not be read from an empty list.
    ASSERT_EQ(shown.size(), failure.empty() ? 0u : 1u);
    if (!failure.empty())
    {
        EXPECT_EQ(shown[0].text, failure);
    }
    // Only the USB link asks the backend it was given.
    EXPECT_EQ(m_backend.enumerations, *c.type == typeid(CHidLink) ? 1 : 0);
}

// 127.0.0.1 in network order, whatever the host's order.
const uint32_t kLoopback = []
{
    // Copying the bytes keeps their order in memory: the number is 0x0100007F on a little-endian
    // host and 0x7F000001 on a big-endian one.
    const uint8_t bytes[4] = {127, 0, 0, 1};
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}();

// The USB path shows in the link's name but not in its failure text. Baud index 5 is one past the
// last rate, and its case expects the settings message although the port does not exist either, so
// the rate has to be refused before the missing port is reported.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LinkFactoryTest,
    ::testing::Values(
        FactoryCase{"Usb", LinkSettings::Usb(0x4D8, 0xF7A8), &typeid(CHidLink), "USB 0x4D8:0xF7A8",
                    "USB Device with VID= 0x4D8 and PID= 0xF7A8 is not found"},
        FactoryCase{"UsbAtAPath", LinkSettings::Usb(0x4D8, 0x3C, "/dev/hidraw7"), &typeid(CHidLink),
                    "USB 0x4D8:0x3C at /dev/hidraw7",
                    "USB Device with VID= 0x4D8 and PID= 0x3C is not found"},
        FactoryCase{"SerialDevice", LinkSettings::Serial("/dev/tovik-no-such-port"), &typeid(CSerialLink),
                    "/dev/tovik-no-such-port", "Not able to open com port!"},
        FactoryCase{"SerialSlotNoTableHas", LinkSettings::SerialSlot(-1, 4), &typeid(CSerialLink), "",
                    "Not able to open com port!"},
        FactoryCase{"SerialBaudOutsideTheTable", LinkSettings::Serial("/dev/tovik-no-such-port", 5),
                    &typeid(CSerialLink), "/dev/tovik-no-such-port", "Error in setting the COM port!"},
        FactoryCase{"Udp", LinkSettings::Udp(6234, kLoopback), &typeid(CUdpLink), "127.0.0.1:6234", nullptr},
        FactoryCase{"KindAfterTheTable", OfKind(3), nullptr, "", nullptr},
        FactoryCase{"NegativeKind", OfKind(-1), nullptr, "", nullptr}),
    CaseName);

} // namespace

// The serial port table's order, the same on both systems: by name, then by its number.
TEST(SerialPortOrder, NumbersCountAsNumbers)
{
    std::vector<std::string> names{"ttyUSB10", "COM10", "ttyACM0", "ttyUSB2", "COM2", "ttyS"};
    std::sort(names.begin(), names.end(), SerialPortNameLess);
    EXPECT_EQ(names, (std::vector<std::string>{"COM2", "COM10", "ttyACM0", "ttyS", "ttyUSB2", "ttyUSB10"}));
}
