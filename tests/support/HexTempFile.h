#pragma once
#include <string>

// A file with the given bytes under the test temp directory, with a unique name (mkstemp);
// removed when the object goes.
class CHexTempFile
{
public:
    explicit CHexTempFile(const std::string& content, const std::string& suffix = ".hex");
    ~CHexTempFile();
    CHexTempFile(const CHexTempFile&) = delete;
    CHexTempFile& operator=(const CHexTempFile&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// One Intel HEX record line with its checksum, no line end.
std::string HexRecordLine(unsigned type, unsigned address, const std::string& dataBytes);
// The same line with a wrong checksum (its last digit changed), its bytes still laid out.
std::string WithBadChecksum(std::string line);
