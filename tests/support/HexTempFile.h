#pragma once
#include <cstddef>
#include <functional>
#include <string>

// A file with the given bytes under the test temp directory, with a unique name; removed when
// the object goes.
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
// `text` with each line rewritten by edit(line, index), the line given without its line feed
// and a line feed put after each result: how a test makes a file as an editor would save it.
std::string EachLine(const std::string& text,
                     const std::function<std::string(const std::string&, size_t)>& edit);
