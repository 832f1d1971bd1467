#include "support/TempFiles.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "common/win32/WideText.h"

#include <atomic>

namespace
{
std::string TempDirSlash()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    std::string dir = Utf8FromWide(std::wstring(buffer, length <= MAX_PATH ? length : 0));
    if (dir.empty())
        dir = ".";
    if (dir.back() != '\\' && dir.back() != '/')
        dir += '\\';
    return dir;
}

// A name no other test process uses: the process id and a counter, tried until one is free.
std::string UniqueName(const std::string& stem)
{
    static std::atomic<unsigned> counter{0};
    return stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
}
} // namespace

std::string WriteTempFile(const std::string& stem, const std::string& suffix, const std::string& content)
{
    const std::string dir = TempDirSlash();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string path = dir + UniqueName(stem) + suffix;
        const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
        {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            ADD_FAILURE() << "CreateFileW failed for " << path << ": error " << GetLastError();
            return {};
        }
        size_t written = 0;
        while (written < content.size())
        {
            DWORD n = 0;
            if (!WriteFile(file, content.data() + written, DWORD(content.size() - written), &n, nullptr) ||
                n == 0)
            {
                ADD_FAILURE() << "WriteFile failed for " << path;
                break;
            }
            written += n;
        }
        CloseHandle(file);
        return path;
    }
    ADD_FAILURE() << "no free temporary file name in " << dir;
    return {};
}

void RemoveTempFile(const std::string& path)
{
    DeleteFileW(WideFromUtf8(path).c_str());
}

std::string NullDevicePath()
{
    return "NUL";
}

int OpenHandleCount()
{
    // Every handle value that names an open object, asked one by one: Wine answers
    // GetProcessHandleCount with 0. Handles are multiples of 4 and the lowest free one is
    // handed out first, so a long run of free values means none follow.
    constexpr uintptr_t kStep = 4;
    constexpr uintptr_t kFreeRunEnd = 4096;
    int count = 0;
    uintptr_t freeRun = 0;
    for (uintptr_t value = kStep; freeRun < kFreeRunEnd; value += kStep)
    {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
        {
            ++count;
            freeRun = 0;
        }
        else
            freeRun += kStep;
    }
    return count;
}

CTempFolder::CTempFolder()
{
    const std::string dir = TempDirSlash();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string path = dir + UniqueName("tovik-hex-dir");
        if (CreateDirectoryW(WideFromUtf8(path).c_str(), nullptr))
        {
            m_path = path;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    ADD_FAILURE() << "CreateDirectoryW failed in " << dir;
}

CTempFolder::~CTempFolder()
{
    if (m_specialHandle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_specialHandle));
    if (!m_path.empty())
        RemoveDirectoryW(WideFromUtf8(m_path).c_str());
}

std::string CTempFolder::SpecialFile()
{
    if (m_path.empty() || !m_special.empty())
        return m_special;
    // Windows keeps named pipes outside the file system; one with an instance waiting opens at
    // once, as a FIFO opened without blocking does.
    const std::string name = "\\\\.\\pipe\\" + UniqueName("tovik-hex-pipe") + ".hex";
    const HANDLE pipe = CreateNamedPipeW(WideFromUtf8(name).c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return {};
    m_specialHandle = reinterpret_cast<intptr_t>(pipe);
    m_special = name;
    return m_special;
}
