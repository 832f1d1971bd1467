#include "links/SerialLink.h"

#include "common/LogTexts.h"
#include "common/OperatorMessage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// The port and baud tables and the open by slot are the same on every system; only opening a
// named port talks to the operating system.
namespace
{
constexpr uint32_t kBaudRates[SERIAL_BAUD_COUNT] = {9600, 19200, 38400, 57600, 115200};

void TellOperator(const char* text)
{
    // The port boxes have neither caption nor icon.
    ShowOperatorMessage(text, "", MessageIcon::None);
}
} // namespace

bool SerialPortNameLess(const std::string& a, const std::string& b)
{
    auto split = [](const std::string& s)
    {
        size_t digits = s.find_first_of("0123456789");
        if (digits == std::string::npos)
            return std::make_pair(s, -1L);
        return std::make_pair(s.substr(0, digits), std::strtol(s.c_str() + digits, nullptr, 10));
    };
    return split(a) < split(b);
}

std::string SerialPortLabel(const char* name, const char* description)
{
    if (description == nullptr || description[0] == '\0')
        return name;
    if (std::strstr(description, (std::string("(") + name + ")").c_str()) != nullptr)
        return description;
    return std::string(description) + " (" + name + ")";
}

void CSerialLink::FillPorts(std::vector<SerialPortEntry> ports)
{
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortEntry& a, const SerialPortEntry& b)
              { return SerialPortNameLess(a.name, b.name); });
    std::memset(m_portNames, 0, sizeof m_portNames);
    std::memset(m_portDescriptions, 0, sizeof m_portDescriptions);
    m_portCount = static_cast<int>(std::min<size_t>(ports.size(), SERIAL_PORT_SLOTS));
    for (int i = 0; i < m_portCount; ++i)
    {
        const SerialPortEntry& port = ports[static_cast<size_t>(i)];
        std::snprintf(m_portNames[i], SERIAL_PORT_NAME_SIZE, "%s", port.name.c_str());
        std::snprintf(m_portDescriptions[i], SERIAL_PORT_DESCRIPTION_SIZE, "%s", port.description.c_str());
    }
}

const char* CSerialLink::PortName(int index) const
{
    if (index < 0 || index >= m_portCount)
        return nullptr;
    return m_portNames[index];
}

const char* CSerialLink::PortDescription(int index) const
{
    if (index < 0 || index >= m_portCount)
        return nullptr;
    return m_portDescriptions[index];
}

uint32_t CSerialLink::BaudRate(int baudIndex)
{
    if (baudIndex < 0 || baudIndex >= SERIAL_BAUD_COUNT)
        return 0;
    return kBaudRates[baudIndex];
}

int CSerialLink::BaudIndex(uint32_t baudRate)
{
    for (int i = 0; i < SERIAL_BAUD_COUNT; ++i)
        if (kBaudRates[i] == baudRate)
            return i;
    return -1;
}

bool CSerialLink::Open()
{
    Close();
    m_openFailure.clear();
    if (!m_settings.serialDevice.empty())
        return OpenPath(m_settings.serialDevice.c_str());
    const char* name = PortName(m_settings.comPortIndex);
    if (name == nullptr || name[0] == '\0')
        return Refuse(LogText::SerialOpenFailed, ENOENT);
    return OpenPath(name);
}

bool CSerialLink::Refuse(const char* text, int cause)
{
    m_lastErrno = cause;
    m_openFailure = text;
    TellOperator(text);
    return false;
}

std::string CSerialLink::Name() const
{
    if (!m_settings.serialDevice.empty())
        return m_settings.serialDevice;
    const char* name = PortName(m_settings.comPortIndex);
    return name != nullptr ? name : "";
}
