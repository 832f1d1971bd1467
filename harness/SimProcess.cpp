#include "harness/SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;
constexpr auto START_LIMIT = std::chrono::seconds(5);
constexpr auto STOP_LIMIT = std::chrono::seconds(10);

// Where a child's standard output or error goes: our descriptor `fd` when it is >= 0, else the
// file at `path` when one is named, else it stays ours.
struct StreamTarget
{
    int fd = -1;
    std::string path;
};

// Starts argv[0] with standard input from /dev/null; -1 when it could not start.
pid_t Spawn(const std::vector<std::string>& argvIn, const StreamTarget& out, const StreamTarget& err)
{
    if (argvIn.empty())
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const StreamTarget* targets[] = {&out, &err};
    for (int stream = 1; stream <= 2; ++stream)
    {
        const StreamTarget& target = *targets[stream - 1];
        if (target.fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, target.fd, stream);
        else if (stream == 2 && !target.path.empty() && target.path == out.path && out.fd < 0)
            posix_spawn_file_actions_adddup2(&actions, 1, 2); // one file, its two streams in order
        else if (!target.path.empty())
            posix_spawn_file_actions_addopen(&actions, stream, target.path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
    }
    std::vector<std::string> storage = argvIn;
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

void KillAndReap(pid_t pid, int& status)
{
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
}

// Waits for `pid` until `deadline`; true with `status` filled when it exited.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status)
{
    for (;;)
    {
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid)
            return true;
        if (result < 0 && errno != EINTR)
        {
            status = -1;
            return true; // not our child any more; nothing to wait for
        }
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A child ended by a signal has no exit code and gives -1, as does the -1 WaitUntil stores when
// waitpid fails; exit(3) gives 3.
int ExitStatus(int status)
{
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}
} // namespace

CSimProcess::~CSimProcess()
{
    Stop();
}

bool CSimProcess::Start(const std::vector<std::string>& args, const std::string& errPath)
{
    Stop();
    m_udpPort = 0;
    m_ptyPath.clear();
    m_firstLine.clear();

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> argv{TOVIK_BOOTSIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = Spawn(argv, StreamTarget{pipeFds[1], {}}, StreamTarget{-1, errPath});
    // Our copy of the write end must go: while it is open, read never reports end of file, and a
    // child that died early would cost the whole start limit.
    close(pipeFds[1]);
    if (pid < 0)
    {
        close(pipeFds[0]);
        return false;
    }
    m_pid = pid;
    // Stays open after the first line, since a child writing to a pipe without a reader gets
    // SIGPIPE.
    m_stdout = pipeFds[0];

    const auto deadline = Clock::now() + START_LIMIT;
    std::string line;
    for (;;)
    {
        // Recomputed on each pass, so a child that sends its line slowly cannot stretch the limit.
        // The check below also keeps a negative value from poll, which would wait without end.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd entry{m_stdout, POLLIN, 0};
        const int ready = poll(&entry, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char c = 0;
        const ssize_t n = read(m_stdout, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // it exited (bad arguments, port in use) before saying where it listens
        if (c == '\n')
        {
            m_firstLine = line;
            break;
        }
        line += c;
    }
    // Empty after a timeout, an early exit or a blank first line; text without its newline does
    // not count either.
    if (m_firstLine.empty())
    {
        Kill();
        return false;
    }
    // The last colon is taken, so "udp HOST:4000" gives 4000 and colons inside the host do no
    // harm.
    if (m_firstLine.rfind("udp ", 0) == 0)
        m_udpPort = static_cast<uint16_t>(std::atoi(m_firstLine.substr(m_firstLine.rfind(':') + 1).c_str()));
    else
        m_ptyPath = m_firstLine;
    return true;
}

int CSimProcess::Stop()
{
    if (m_pid <= 0)
        return -1;
    kill(m_pid, SIGTERM);
    int status = -1;
    if (!WaitUntil(m_pid, Clock::now() + STOP_LIMIT, status))
    {
        Kill();
        return -1;
    }
    // The child is reaped now and its id may be given to another process, so it must not be
    // signalled again.
    m_pid = -1;
    if (m_stdout >= 0)
        close(m_stdout);
    m_stdout = -1;
    return ExitStatus(status);
}

void CSimProcess::Kill()
{
    if (m_pid > 0)
    {
        int status = 0;
        KillAndReap(m_pid, status);
    }
    m_pid = -1;
    if (m_stdout >= 0)
        close(m_stdout);
    m_stdout = -1;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string MakeTempPath(const std::string& stem)
{
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    const char* dir = std::getenv("TMPDIR");
    std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    char unique[64];
    // The process id separates programs running at once, the counter separates calls within one,
    // and the salt guards against a process id used again later.
    std::snprintf(unique, sizeof unique, "-%d-%u-%08x", int(getpid()), counter.fetch_add(1), salt);
    return path + "/" + stem + unique;
}

CChildProcess::~CChildProcess()
{
    if (m_pid > 0 && !m_exited)
        KillAndReap(m_pid, m_status);
}

bool CChildProcess::Start(const std::vector<std::string>& argv, const std::string& outPath,
                          const std::string& errPath)
{
    if (m_pid > 0 && !m_exited)
        KillAndReap(m_pid, m_status);
    m_exited = false;
    m_status = -1;
    m_pid = Spawn(argv, StreamTarget{-1, outPath}, StreamTarget{-1, errPath});
    return m_pid > 0;
}

void CChildProcess::Signal(int signal) const
{
    if (m_pid > 0 && !m_exited)
        kill(m_pid, signal);
}

bool CChildProcess::HasExited()
{
    // m_exited is tested first: a reaped child cannot be waited for again, and its id may belong
    // to another child by then.
    if (m_pid > 0 && !m_exited && waitpid(m_pid, &m_status, WNOHANG) == m_pid)
        m_exited = true;
    return m_pid <= 0 || m_exited;
}

int CChildProcess::Wait(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    if (!m_exited)
    {
        if (!WaitUntil(m_pid, Clock::now() + std::chrono::milliseconds(timeoutMs), m_status))
        {
            KillAndReap(m_pid, m_status);
            // A child stopped for running over time gives -1 even if it ended by itself just
            // before the kill.
            m_status = -1;
        }
        m_exited = true;
    }
    return ExitStatus(m_status);
}

CPseudoTerminal::CPseudoTerminal()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char path[256] = {};
    // The slave side can be opened only after grantpt and unlockpt, so a failure at any step
    // closes the master and leaves -1.
    if (m_master >= 0 &&
        (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || ptsname_r(m_master, path, sizeof path) != 0))
    {
        close(m_master);
        m_master = -1;
    }
    m_slavePath = path;
}

CPseudoTerminal::~CPseudoTerminal()
{
    if (m_master >= 0)
        close(m_master);
}

ProcessOutcome RunToExit(const std::vector<std::string>& argv, int timeoutMs, bool merged)
{
    ProcessOutcome outcome;
    if (argv.empty())
        return outcome;
    const std::string outPath = MakeTempPath("run-out");
    const std::string errPath = merged ? outPath : MakeTempPath("run-err");
    {
        CChildProcess child;
        if (child.Start(argv, outPath, errPath))
            outcome.status = child.Wait(timeoutMs);
    }
    outcome.out = ReadText(outPath);
    if (!merged)
        outcome.err = ReadText(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return outcome;
}
