#include "cli/ProgramStart.h"

#include "common/win32/WideText.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <windows.h>

CProgramStart::CProgramStart(int argc, char** argv)
{
    // Lines end in LF alone, as on Linux, for the scripts that read them.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The output is UTF-8 ("waiting for ...", the progress bar): a console on another code
    // page would show it as other characters. A pipe takes the bytes as they are.
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        m_consoleCodePage = codePage;

    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr)
    {
        for (int i = 0; i < count; ++i)
            m_arguments.push_back(Utf8FromWide(wide[i]));
        LocalFree(wide);
    }
    else
        m_arguments.assign(argv, argv + argc); // the code page's bytes are better than nothing
    for (const std::string& argument : m_arguments)
        m_pointers.push_back(argument.c_str());
}

CProgramStart::~CProgramStart()
{
    // The console goes on serving the shell that started us, on its own code page.
    if (m_consoleCodePage != 0)
        SetConsoleOutputCP(m_consoleCodePage);
}
