#pragma once
// SHA-256 from the system's own library, one backend per system (posix/: OpenSSL, win32/:
// BCrypt).
#include <cstddef>
#include <memory>
#include <string>

class CSha256
{
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    // False when the system has no SHA-256 to give; Update and Finish then do nothing.
    bool Ready() const;
    void Update(const void* data, size_t size);
    // The digest of everything given, as lower-case hex; empty when not Ready.
    std::string Finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Lower-case hex of `size` bytes; what both backends' digests are written as.
std::string HexOfBytes(const unsigned char* bytes, size_t size);
