#pragma once
// What tests need of the system's files, one backend per system (support/posix, support/win32).
#include <cstdint>
#include <string>

// A new file in the test temp directory with a unique name ending in `suffix`, holding
// `content`. Its path (UTF-8), or empty when it could not be made (the test then fails).
std::string WriteTempFile(const std::string& stem, const std::string& suffix, const std::string& content);
// Removes a file made by a test; one that is gone already is no failure.
void RemoveTempFile(const std::string& path);
// The system's character device that takes and gives nothing: /dev/null, NUL.
std::string NullDevicePath();
// Descriptors or handles the process holds open now: a test compares two counts.
int OpenHandleCount();

// A new private folder in the test temp directory, removed with what it made inside when the
// object goes. Path() is empty when it could not be made (the test then fails).
class CTempFolder
{
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // A path that opens without blocking but names no regular file, nor a folder: a FIFO in
    // the folder without a writer (POSIX), a named pipe with a waiting end (Windows). Empty
    // when it could not be made.
    std::string SpecialFile();

private:
    std::string m_path;
    std::string m_special;
    intptr_t m_specialHandle = -1; // the end the system needs kept open, if any
};
