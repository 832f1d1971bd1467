#pragma once
// UTF-8 text, as the core keeps names, to and from the UTF-16 of Windows' wide calls. For the
// win32/ backends only.
#include <string>
#include <windows.h>

// False (and `wide` empty) when `text` is not UTF-8.
inline bool WideFromUtf8(const std::string& text, std::wstring& wide)
{
    wide.clear();
    if (text.empty())
        return true;
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (length <= 0)
        return false;
    wide.resize(size_t(length));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide.data(),
                            length) != length)
    {
        wide.clear();
        return false;
    }
    return true;
}

// The same, empty when `text` is not UTF-8: such a name then names nothing and the call fails.
inline std::wstring WideFromUtf8(const std::string& text)
{
    std::wstring wide;
    WideFromUtf8(text, wide);
    return wide;
}

// Wide text from a system call as UTF-8.
inline std::string Utf8FromWide(const std::wstring& wide)
{
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), length, nullptr, nullptr);
    return text;
}
