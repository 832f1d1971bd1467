#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A program started in the background: standard input from /dev/null, standard output and
// error to the files (or terminals) named. Killed and reaped when the object goes.
class CChildProcess
{
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts argv[0] (a path) with the rest as arguments. False if it could not start.
    bool Start(const std::vector<std::string>& argv, const std::string& outPath = "/dev/null",
               const std::string& errPath = "/dev/null");
    void Signal(int signal) const;
    // True once it has ended (then reaped); never waits.
    bool HasExited();
    // Waits at most `timeoutMs`, then kills it. The exit status, or -1 when it did not exit
    // normally in time or was never started.
    int Wait(int timeoutMs);
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = -1;
};

// The simulated bootloader (tovik-bootsim) as a child process for end-to-end tests and benchmarks.
// Its standard error is inherited, so its request log shows in the test output.
class CSimProcess
{
public:
    CSimProcess() = default;
    ~CSimProcess(); // stops it
    CSimProcess(const CSimProcess&) = delete;
    CSimProcess& operator=(const CSimProcess&) = delete;

    // Starts TOVIK_BOOTSIM_PATH with args (e.g. {"--udp","127.0.0.1:0","--dump",path} or {"--pty"});
    // waits (bounded, a few seconds) for the first stdout line. False if it did not start.
    // Its standard error goes to `errPath` when one is named (its request log, to be read).
    bool Start(const std::vector<std::string>& args, const std::string& errPath = {});
    uint16_t UdpPort() const { return m_udpPort; }           // from "udp HOST:PORT"; 0 otherwise
    const std::string& PtyPath() const { return m_ptyPath; } // the first line in --pty mode
    const std::string& FirstLine() const { return m_firstLine; }
    // SIGTERM, then waits (SIGKILL after 10 s); the exit status, or -1 when it did not exit
    // normally or was not running.
    int Stop();
    pid_t Pid() const { return m_pid; }

private:
    void Kill();

    pid_t m_pid = -1;
    int m_stdout = -1;
    uint16_t m_udpPort = 0;
    std::string m_ptyPath;
    std::string m_firstLine;
};

// A pseudo-terminal pair: a child given SlavePath() as a stream sees a terminal, and what it
// writes there is read from Master(). Master() is -1 when none could be opened.
class CPseudoTerminal
{
public:
    CPseudoTerminal();
    ~CPseudoTerminal();
    CPseudoTerminal(const CPseudoTerminal&) = delete;
    CPseudoTerminal& operator=(const CPseudoTerminal&) = delete;

    int Master() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }

private:
    int m_master = -1;
    std::string m_slavePath;
};

// The whole file, or an empty vector when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);
// A unique path in the temp dir (not created).
std::string MakeTempPath(const std::string& stem);

// Runs argv[0] (a path) with the rest as arguments and waits for it, at most `timeoutMs`
// (then it is killed). Standard output and error are captured. status is the exit status,
// or -1 when it did not exit normally or could not start.
struct ProcessOutcome
{
    int status = -1;
    std::string out;
    std::string err;
};
// `merged`: standard error goes where standard output goes, in the order written (as a terminal
// shows them), all in `out`.
ProcessOutcome RunToExit(const std::vector<std::string>& argv, int timeoutMs = 10000, bool merged = false);
