#include "cli/ProgramStart.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// A program started with a standard stream closed (`>&-`) would give that number to the first
// file it opens, and its log would go into the record file: the null device takes it first.
void OpenClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
        {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}
} // namespace

CProgramStart::CProgramStart(int argc, char** argv) : m_arguments(argv, argv + argc)
{
    OpenClosedStandardStreams();
    for (const std::string& argument : m_arguments)
        m_pointers.push_back(argument.c_str());
}

CProgramStart::~CProgramStart() = default;
