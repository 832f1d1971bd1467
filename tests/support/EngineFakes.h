#pragma once
// Helpers for driving CLoaderEngine without a device: a scripted byte link, frame
// encode/decode for checking the wire, and small Intel HEX files.
#include "common/Commands.h"
#include "common/Crc16.h"
#include "links/HidBackend.h"
#include "protocol/Frame.h"
#include "protocol/LoaderEngine.h"
#include "support/Bytes.h"
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// A present USB device with the default ids 0x4D8:0xF7A8 at `path`.
inline HidDeviceInfo DefaultIdsDevice(const char* path)
{
    HidDeviceInfo info;
    info.path = path;
    info.vendorId = 0x4D8;
    info.productId = 0xF7A8;
    return info;
}

// A millisecond clock the test moves by hand, as the engine's tick source.
inline uint32_t g_now = 0;
inline uint32_t FakeTick()
{
    return g_now;
}

// What every test link answers besides its reads and writes: open from the start (a test
// that steps the passes need not open it), nothing to wait on unless it says otherwise.
class CTestLink : public IByteLink
{
public:
    bool Open() override
    {
        m_open = true;
        return true;
    }
    bool Close() override
    {
        const bool held = m_open;
        m_open = false;
        return held;
    }
    bool IsOpen() const override { return m_open; }
    int ReadWaitMs() const override { return 0; }
    std::string Name() const override { return "test link"; }
    const std::string& OpenFailure() const override { return m_noFailure; }
    LinkGone Gone() const override { return LinkGone::No; }
    LinkWaitHandle WaitHandle() const override { return NO_WAIT_HANDLE; }

private:
    bool m_open = true;
    const std::string m_noFailure;
};

// Opens `engine` on a new link of type T, which the engine owns from then on; returns it so
// the test can script and inspect it while the engine lives.
template <class T, class... Args> T& GiveLink(CLoaderEngine& engine, Args&&... args)
{
    auto link = std::make_unique<T>(std::forward<Args>(args)...);
    T& given = *link;
    engine.OpenLink(std::move(link));
    return given;
}

// Records every write; hands out scripted reads one per Read call. An optional responder
// sees each write and may queue the answer, so a worker thread can talk to it.
class CFakeByteLink : public CTestLink
{
public:
    using Responder = std::function<void(const Bytes& written, std::deque<Bytes>& reads)>;

    bool Write(const uint8_t* data, int32_t length) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_writes.emplace_back(data, data + length);
        if (m_responder)
        {
            m_responder(m_writes.back(), m_reads);
        }
        return true;
    }

    uint16_t Read(uint8_t* buffer, int32_t size, int /*waitMs*/) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_readCalls;
            if (!m_reads.empty())
            {
                Bytes& next = m_reads.front();
                const size_t count = std::min(next.size(), static_cast<size_t>(size));
                const auto end = next.begin() + static_cast<std::ptrdiff_t>(count);
                std::copy(next.begin(), end, buffer);
                next.erase(next.begin(), end);
                if (next.empty())
                {
                    m_reads.pop_front();
                }
                return static_cast<uint16_t>(count);
            }
        }
        if (m_idleWait.count() > 0)
        {
            std::this_thread::sleep_for(m_idleWait); // a real link's read wait
        }
        return 0;
    }

    void QueueRead(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_reads.push_back(bytes);
    }
    void SetResponder(Responder responder)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_responder = std::move(responder);
    }
    void SetIdleWait(std::chrono::milliseconds wait) { m_idleWait = wait; }
    std::vector<Bytes> Writes()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_writes;
    }
    size_t WriteCount()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_writes.size();
    }
    size_t ReadCalls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_readCalls;
    }
    void ClearWrites()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_writes.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Bytes> m_writes;
    std::deque<Bytes> m_reads;
    Responder m_responder;
    size_t m_readCalls = 0;
    std::chrono::milliseconds m_idleWait{0};
};

// A whole frame for `payload` (the bootloader's answers are framed like requests).
inline Bytes FrameOf(const Bytes& payload)
{
    uint8_t work[PAYLOAD_BUFFER_SIZE] = {};
    uint8_t frame[TX_FRAME_SIZE] = {};
    std::copy(payload.begin(), payload.end(), work);
    const uint16_t length =
        EncodeFrame(work, sizeof work, static_cast<uint16_t>(payload.size()), frame, sizeof frame);
    return Bytes(frame, frame + length);
}

// Undoes the framing of one whole frame, independently of CFrameDecoder. Returns the payload
// without its CRC, or an empty vector when the frame is malformed or its CRC is wrong.
inline Bytes PayloadOf(const Bytes& frame)
{
    if (frame.size() < 4 || frame.front() != SOH || frame.back() != EOT)
    {
        return {};
    }
    Bytes body;
    for (size_t i = 1; i + 1 < frame.size(); ++i)
    {
        uint8_t byte = frame[i];
        if (byte == DLE)
        {
            if (i + 2 >= frame.size())
            {
                return {};
            }
            byte = frame[++i];
        }
        else if (byte == SOH || byte == EOT)
        {
            return {};
        }
        body.push_back(byte);
    }
    if (body.size() < 3)
    {
        return {};
    }
    const uint16_t crc = static_cast<uint16_t>(body[body.size() - 2] | (body[body.size() - 1] << 8));
    body.resize(body.size() - 2);
    if (ComputeCrc16(body.data(), static_cast<uint32_t>(body.size())) != crc)
    {
        return {};
    }
    return body;
}

// ":" and the bytes as upper-case hex, nothing added.
inline std::string HexLine(const Bytes& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string line = ":";
    for (uint8_t b : bytes)
    {
        line += digits[b >> 4];
        line += digits[b & 0xF];
    }
    return line;
}

// The decoded bytes of an Intel HEX record: count, address, type, data, checksum.
inline Bytes Record(uint8_t type, uint16_t address, const Bytes& data)
{
    Bytes record{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                 static_cast<uint8_t>(address & 0xFF), type};
    record.insert(record.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : record)
    {
        sum = static_cast<uint8_t>(sum + b);
    }
    record.push_back(static_cast<uint8_t>(0x100 - sum));
    return record;
}

// A file in the test temp dir with a unique name, removed when the object goes.
class CTempHexFile
{
public:
    explicit CTempHexFile(const std::vector<std::string>& lines)
    {
        std::string pattern = TempDir() + "tovik-engine-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        m_path.assign(name.data());
        if (fd >= 0)
        {
            std::string text;
            for (const std::string& line : lines)
            {
                text += line + "\n";
            }
            size_t done = 0;
            while (done < text.size())
            {
                // MinGW's write counts in unsigned int.
                const ssize_t n = write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
                if (n <= 0)
                {
                    break;
                }
                done += static_cast<size_t>(n);
            }
            close(fd);
        }
    }
    ~CTempHexFile() { std::remove(m_path.c_str()); }
    CTempHexFile(const CTempHexFile&) = delete;
    CTempHexFile& operator=(const CTempHexFile&) = delete;
    const std::string& Path() const { return m_path; }

private:
    static std::string TempDir()
    {
        const char* dir = std::getenv("TMPDIR");
        std::string path = dir != nullptr && *dir != '\0' ? dir : "/tmp";
        if (path.back() != '/')
        {
            path += '/';
        }
        return path;
    }
    std::string m_path;
};
