#include "links/SerialLink.h"

#include "common/LogTexts.h"
#include "common/win32/WideText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>
#include <windows.h>
// After windows.h, which it builds on.
#include <setupapi.h>

namespace
{

constexpr int SERIAL_READ_WAIT_MS = 5;
constexpr int SERIAL_WRITE_BASE_MS = 500;
// A pending read ends after this with nothing, so that an idle port is looked at now and then.
constexpr DWORD PENDING_READ_LIMIT_MS = 1000;
constexpr size_t READ_STAGE_SIZE = 4096;

HANDLE AsHandle(intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// The callers read the cause as an errno value, as on the other systems.
int ErrnoFor(DWORD error)
{
    switch (error)
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // A COM port is never shared: denied means another program holds it.
        return EBUSY;
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    default:
        return EIO;
    }
}

// "COM10" after "COM9": prefix by text, then the number by value.
// "COM12" names a device only with the \\.\ prefix (above COM9 it is required).
std::wstring DevicePath(const std::string& name)
{
    const std::wstring wide = WideFromUtf8(name);
    if (wide.empty() || wide.rfind(L"\\\\", 0) == 0)
        return wide;
    return L"\\\\.\\" + wide;
}

// The "Ports (COM & LPT)" device class.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// The names Device Manager shows for the present ports, by the COM name each is opened by.
std::map<std::string, std::string> FriendlyPortNames()
{
    std::map<std::string, std::string> names;
    const HDEVINFO devices = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index)
    {
        wchar_t friendly[SERIAL_PORT_DESCRIPTION_SIZE] = {};
        if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                               reinterpret_cast<BYTE*>(friendly),
                                               sizeof friendly - sizeof(wchar_t), nullptr))
            continue;
        const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t port[SERIAL_PORT_NAME_SIZE] = {};
        DWORD size = sizeof port - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ)
            names[Utf8FromWide(port)] = Utf8FromWide(friendly);
        RegCloseKey(key);
    }
    SetupDiDestroyDeviceInfoList(devices);
    return names;
}

bool NoteTrouble(DWORD error, std::atomic<bool>& hungUp)
{
    // The other end hung up (a pseudo-terminal behind Wine's COM port, an adapter pulled): the
    // reads fail at once from now on.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_DEVICE_REMOVED || error == ERROR_BAD_COMMAND ||
        error == ERROR_ACCESS_DENIED)
        hungUp.store(true, std::memory_order_relaxed);
    return error == ERROR_SUCCESS;
}

} // namespace

// One read is kept pending into the stage, so its event is what the worker waits on: it is
// signalled when bytes came (or the read ended without any), until the next read starts.
struct CSerialLink::PortIo
{
    OVERLAPPED read{};
    OVERLAPPED write{};
    bool readPending = false;
    uint8_t stage[READ_STAGE_SIZE] = {};
    size_t staged = 0;
    size_t taken = 0;

    PortIo()
    {
        read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~PortIo()
    {
        CloseHandle(read.hEvent);
        CloseHandle(write.hEvent);
    }
    PortIo(const PortIo&) = delete;
    PortIo& operator=(const PortIo&) = delete;

    // Starts the next read when none is pending and the stage is used up. The error, if any.
    DWORD Arm(HANDLE port)
    {
        if (readPending || taken < staged)
            return ERROR_SUCCESS;
        staged = taken = 0;
        DWORD received = 0;
        if (ReadFile(port, stage, DWORD(sizeof stage), &received, &read))
        {
            staged = received;
            return ERROR_SUCCESS;
        }
        const DWORD error = GetLastError();
        readPending = error == ERROR_IO_PENDING;
        return readPending ? ERROR_SUCCESS : error;
    }

    // Waits at most waitMs for the pending read to end; its bytes are then staged.
    DWORD Complete(HANDLE port, DWORD waitMs)
    {
        if (!readPending || WaitForSingleObject(read.hEvent, waitMs) != WAIT_OBJECT_0)
            return ERROR_SUCCESS;
        readPending = false;
        DWORD received = 0;
        if (!GetOverlappedResult(port, &read, &received, FALSE))
        {
            // A failed read stays failed (the other end hung up): its event must not keep the
            // worker's wait ready.
            const DWORD error = GetLastError();
            ResetEvent(read.hEvent);
            return error;
        }
        staged = received;
        return ERROR_SUCCESS;
    }
};

CSerialLink::CSerialLink(const LinkSettings& settings) : m_settings(settings)
{
    RefreshPorts();
}

CSerialLink::~CSerialLink()
{
    Close();
}

void CSerialLink::RefreshPorts()
{
    // The system's own table of present serial ports: value data are the "COMn" names.
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
        ERROR_SUCCESS)
    {
        for (DWORD index = 0;; ++index)
        {
            wchar_t valueName[256];
            DWORD valueNameLength = 256;
            wchar_t data[SERIAL_PORT_NAME_SIZE] = {};
            DWORD dataSize = sizeof data - sizeof(wchar_t);
            DWORD type = 0;
            const LONG result = RegEnumValueW(key, index, valueName, &valueNameLength, nullptr, &type,
                                              reinterpret_cast<BYTE*>(data), &dataSize);
            if (result == ERROR_NO_MORE_ITEMS)
                break;
            if (result != ERROR_SUCCESS || type != REG_SZ)
                continue;
            const std::string name = Utf8FromWide(data);
            if (!name.empty() && name.size() < SERIAL_PORT_NAME_SIZE &&
                std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
        RegCloseKey(key);
    }
    const std::map<std::string, std::string> friendly = FriendlyPortNames();
    std::vector<SerialPortEntry> ports;
    for (const std::string& name : names)
    {
        const auto found = friendly.find(name);
        ports.push_back({name, found != friendly.end() ? found->second : std::string()});
    }
    FillPorts(std::move(ports));
}

int CSerialLink::ReadWaitMs() const
{
    return SERIAL_READ_WAIT_MS;
}

LinkWaitHandle CSerialLink::WaitHandle() const
{
    return m_io != nullptr && m_fd != NO_PORT ? m_io->read.hEvent : NO_WAIT_HANDLE;
}

bool CSerialLink::OpenPath(const char* devicePath)
{
    const int baudIndex = m_settings.baudIndex;
    if (BaudRate(baudIndex) == 0)
        return Refuse(LogText::SerialSetupFailed, EINVAL);

    // No sharing: a COM port has one user at a time.
    const HANDLE port = CreateFileW(DevicePath(devicePath).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return Refuse(LogText::SerialOpenFailed, ErrnoFor(GetLastError()));

    auto fail = [&](int cause)
    {
        CloseHandle(port);
        return Refuse(LogText::SerialSetupFailed, cause);
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb))
        return fail(ErrnoFor(GetLastError()));
    // Raw 8N1 with RTS raised; RTS/CTS stays as the port had it. XON/XOFF cannot: frames carry
    // 0x11 and 0x13 unescaped.
    dcb.BaudRate = BaudRate(baudIndex);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(port, &dcb))
        return fail(ErrnoFor(GetLastError()));

    // A read waits for the first byte, up to the limit, and ends once the line is quiet for a
    // millisecond. Not the MAXDWORD interval and multiplier that return at once: under Wine
    // such a read on a pseudo-terminal never ends, whatever arrives.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 1;
    timeouts.ReadTotalTimeoutConstant = PENDING_READ_LIMIT_MS;
    if (!SetCommTimeouts(port, &timeouts))
        return fail(ErrnoFor(GetLastError()));

    // Bytes left over from an earlier session would otherwise be taken for an answer to this one.
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);

    if (m_io == nullptr)
        m_io = std::make_unique<PortIo>();
    m_io->readPending = false;
    m_io->staged = m_io->taken = 0;
    ResetEvent(m_io->read.hEvent);
    m_fd = reinterpret_cast<intptr_t>(port);
    m_lastErrno = 0;
    m_hungUp.store(false, std::memory_order_relaxed);
    // From now on a read is pending, so the worker can wait for the first bytes.
    NoteTrouble(m_io->Arm(port), m_hungUp);
    return true;
}

bool CSerialLink::Close()
{
    if (m_fd == NO_PORT)
        return false;
    const HANDLE port = AsHandle(m_fd);
    if (m_io != nullptr && m_io->readPending)
    {
        CancelIoEx(port, nullptr);
        DWORD ignored = 0;
        GetOverlappedResult(port, &m_io->read, &ignored, TRUE);
        m_io->readPending = false;
    }
    const bool closed = CloseHandle(port) != 0;
    m_fd = NO_PORT;
    return closed;
}

bool CSerialLink::Write(const uint8_t* data, int32_t length)
{
    if (m_fd == NO_PORT || length < 0 || (data == nullptr && length > 0))
        return false;
    if (length == 0)
        return true;

    const HANDLE port = AsHandle(m_fd);
    OVERLAPPED& write = m_io->write;
    ResetEvent(write.hEvent);
    DWORD written = 0;
    if (!WriteFile(port, data, DWORD(length), &written, &write))
    {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING)
            return NoteTrouble(error, m_hungUp);
        // Flow control may hold the bytes back: give up on time, the engine resends.
        if (WaitForSingleObject(write.hEvent, DWORD(SERIAL_WRITE_BASE_MS + length)) != WAIT_OBJECT_0)
            CancelIoEx(port, &write);
        if (!GetOverlappedResult(port, &write, &written, TRUE))
            return NoteTrouble(GetLastError(), m_hungUp);
    }
    return written == DWORD(length);
}

uint16_t CSerialLink::Read(uint8_t* buffer, int32_t size, int waitMs)
{
    return ReadWithin(buffer, size, waitMs < 0 ? SERIAL_READ_WAIT_MS : waitMs);
}

uint16_t CSerialLink::ReadWithin(uint8_t* buffer, int32_t size, int waitMs)
{
    if (m_fd == NO_PORT || m_io == nullptr || buffer == nullptr || size <= 0)
        return 0;
    const HANDLE port = AsHandle(m_fd);
    PortIo& io = *m_io;
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(waitMs);
    for (;;)
    {
        if (io.taken < io.staged)
        {
            const size_t count = std::min<size_t>({io.staged - io.taken, size_t(size), size_t(UINT16_MAX)});
            std::memcpy(buffer, io.stage + io.taken, count);
            io.taken += count;
            NoteTrouble(io.Arm(port), m_hungUp);
            m_hungUp.store(false, std::memory_order_relaxed);
            return static_cast<uint16_t>(count);
        }
        if (!NoteTrouble(io.Arm(port), m_hungUp))
            return 0;
        const ULONGLONG now = GetTickCount64();
        if (!NoteTrouble(io.Complete(port, now < deadline ? DWORD(deadline - now) : 0), m_hungUp))
            return 0;
        if (io.taken < io.staged)
            continue;
        // Still pending, or a read that ended empty: another one while time is left. One that
        // ended empty is replaced at once, or its event would keep the worker's wait ready.
        if (GetTickCount64() >= deadline)
        {
            NoteTrouble(io.Arm(port), m_hungUp);
            return 0;
        }
    }
}
