#pragma once
// What the system hands the program at its start, one backend per system (posix/, win32/):
// the arguments as UTF-8 (Windows: from the wide command line, not the code page's bytes), and
// standard streams that write bytes as given (Windows: no CR before each LF, and a console that
// shows the program's UTF-8 as such for as long as the program runs).
#include <string>
#include <vector>

class CProgramStart
{
public:
    CProgramStart(int argc, char** argv);
    ~CProgramStart();
    CProgramStart(const CProgramStart&) = delete;
    CProgramStart& operator=(const CProgramStart&) = delete;

    int Argc() const { return static_cast<int>(m_pointers.size()); }
    const char* const* Argv() const { return m_pointers.data(); }

private:
    std::vector<std::string> m_arguments;
    std::vector<const char*> m_pointers;
    unsigned m_consoleCodePage = 0; // the console's own, given back at the end (0: none)
};
