// The real tovik-loader ended by SIGTERM, SIGINT and SIGHUP: it closes as Exit does, without
// asking, and quits with status 0, also while a box stands open over the window.
#include "harness/SimProcess.h"

#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace
{
constexpr int kLimitMs = 60000; // generous: a loaded machine may start Qt slowly

// The loader shows nothing a test could read when it is up; the descriptor it reads the
// signals from is opened just before the window runs.
bool HasSignalDescriptor(pid_t pid)
{
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    {
        if (std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:[signalfd]")
        {
            return true;
        }
    }
    return false;
}
} // namespace

class LoaderSignalsTest : public QObject
{
    Q_OBJECT

private:
    std::string m_refusedFile;

private slots:
    void initTestCase()
    {
        // The child inherits it, also when the test is run by hand.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Holds no data for the flash window, so Load Hex File refuses it with a box.
        m_refusedFile = MakeTempPath("signals-refused") + ".hex";
        std::ofstream(m_refusedFile) << ":00000001FF\n";
    }

    void cleanupTestCase() { std::remove(m_refusedFile.c_str()); }

    void endsCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("withBox");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGTERM over a box") << int(SIGTERM) << true;
    }

    void endsCleanly()
    {
        QFETCH(int, signal);
        QFETCH(bool, withBox);
        std::vector<std::string> argv{TOVIK_LOADER_PATH};
        if (withBox)
        {
            argv.push_back(m_refusedFile); // the refusal box opens as the window starts
        }
        CChildProcess loader;
        QVERIFY(loader.Start(argv, "/dev/null", "/dev/null"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
        while (!HasSignalDescriptor(loader.Pid()))
        {
            QVERIFY2(!loader.HasExited(), "the loader ended before its window ran");
            QVERIFY2(std::chrono::steady_clock::now() < deadline, "the loader did not come up");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        loader.Signal(signal);
        QCOMPARE(loader.Wait(kLimitMs), 0);
    }
};

QTEST_GUILESS_MAIN(LoaderSignalsTest)
#include "loader_signals_test.moc"
