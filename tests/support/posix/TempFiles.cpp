/*
 * Makes files and folders under the test temp directory with names the system picks from a
 * template. A failed creation is reported to the running test and gives an empty path, which the
 * folder's own methods check before they use it.
 */
#include "support/TempFiles.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace
{
std::string TempDirSlash()
{
    std::string dir = ::testing::TempDir();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}
} // namespace

std::string WriteTempFile(const std::string& stem, const std::string& suffix, const std::string& content)
{
    const std::string pattern = TempDirSlash() + stem + "-XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // The suffix length tells mkstemps where the six X end; it rewrites them in place, so the real
    // path is read back from the buffer.
    const int fd = ::mkstemps(name.data(), int(suffix.size()));
    if (fd < 0)
    {
        ADD_FAILURE() << "mkstemps failed for " << pattern;
        return {};
    }
    const std::string path = name.data();
    size_t written = 0;
    while (written < content.size())
    {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n <= 0)
        {
            ADD_FAILURE() << "write failed for " << path;
            break;
        }
        written += size_t(n);
    }
    ::close(fd);
    return path;
}

void RemoveTempFile(const std::string& path)
{
    ::unlink(path.c_str());
}

std::string NullDevicePath()
{
    return "/dev/null";
}

int OpenHandleCount()
{
    // Counts ".", ".." and the descriptor of this listing too; the excess is the same in each
    // count, so a difference of two counts is right.
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd"))
    {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}

CTempFolder::CTempFolder()
{
    std::string path = TempDirSlash() + "tovik-hex-dir-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr)
    {
        ADD_FAILURE() << "mkdtemp failed for " << path;
        return;
    }
    m_path = path;
}

CTempFolder::~CTempFolder()
{
    // The FIFO goes first, since rmdir refuses a folder that is not empty.
    if (!m_special.empty())
        ::unlink(m_special.c_str());
    if (!m_path.empty())
        ::rmdir(m_path.c_str());
}

std::string CTempFolder::SpecialFile()
{
    if (m_path.empty() || !m_special.empty())
        return m_special;
    const std::string fifo = m_path + "/pipe.hex";
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        return {};
    m_special = fifo;
    return m_special;
}
