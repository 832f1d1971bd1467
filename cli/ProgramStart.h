#pragma once
// What the system hands the program at its start, one backend per system (posix/, win32/):
// the arguments as UTF-8 (Windows: from the wide command line, not the code page's bytes), and
// standard streams that write bytes as given (Windows: no CR before each LF).
#include <string>
#include <vector>

class CProgramStart
{
public:
    CProgramStart(int argc, char** argv);

    int Argc() const { return static_cast<int>(m_pointers.size()); }
    const char* const* Argv() const { return m_pointers.data(); }

private:
    std::vector<std::string> m_arguments;
    std::vector<const char*> m_pointers;
};
