#include "links/SerialLink.h"

#include "common/LogTexts.h"
#include "common/OperatorMessage.h"

#include <cerrno>
#include <cstdlib>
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

const char* CSerialLink::PortName(int index) const
{
    if (index < 0 || index >= m_portCount)
        return nullptr;
    return m_portNames[index];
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
