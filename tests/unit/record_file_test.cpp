// The production record file: a line goes in whole or not at all, always on a line of its own,
// and only into a regular file; two writers of one file never cost each other a line.
#include "cli/BoardRecord.h"
#include "support/CliText.h"
#include "support/JsonLines.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace
{
using namespace std::chrono_literals;

const std::string kFirst = R"({"type":"record","board":"first"})";
const std::string kSecond = R"({"type":"record","board":"second"})";

int64_t WholeWrite(CAppendFile& file, const void* data, size_t size)
{
    return file.Write(data, size);
}

// A full disk: the write takes half the line.
int64_t HalfWrite(CAppendFile& file, const void* data, size_t size)
{
    return file.Write(data, size / 2);
}

class RecordFileTest : public ::testing::Test
{
protected:
    ~RecordFileTest() override { RemoveTempFile(m_path); }

    void WriteFile(const std::string& text) const { std::ofstream(m_path, std::ios::binary) << text; }
    void Open(CRecordFile& record) const
    {
        std::string error;
        ASSERT_TRUE(record.Open(m_path, error)) << error;
    }

    std::string m_path = WriteTempFile("record-file", ".jsonl", "");
};

// A record file removed or replaced during a station: no line may go where nobody can read it.
TEST_F(RecordFileTest, ALineGoesToTheFileNowAtThePathAndTheChangeIsSaid)
{
    CRecordFile record;
    Open(record);
    std::string error;
    std::string notice;
    ASSERT_TRUE(record.AppendLine(kFirst, error, &notice)) << error;
    EXPECT_EQ(notice, "");

    RemoveTempFile(m_path);
    const bool removed = !std::ifstream(m_path).good();
    ASSERT_TRUE(record.AppendLine(kSecond, error, &notice)) << error;
    if (!removed)
    {
        // Windows refuses to delete the record file while a station holds it open.
        EXPECT_EQ(notice, "");
        EXPECT_EQ(FileText(m_path), kFirst + "\n" + kSecond + "\n");
        return;
    }
    EXPECT_NE(notice, "");
    EXPECT_EQ(FileText(m_path), kSecond + "\n");

    // Replaced by another file, as a log rotation does.
    const std::string other = WriteTempFile("record-file", ".jsonl", "rotated\n");
    RemoveTempFile(m_path);
    ASSERT_EQ(std::rename(other.c_str(), m_path.c_str()), 0);
    notice.clear();
    ASSERT_TRUE(record.AppendLine(kFirst, error, &notice)) << error;
    EXPECT_NE(notice, "");
    EXPECT_EQ(FileText(m_path), "rotated\n" + kFirst + "\n");
}

TEST_F(RecordFileTest, AShortWriteIsCutBackAndTheNextLineIsWhole)
{
    const std::string earlier = kFirst + "\n";
    WriteFile(earlier);
    CRecordFile record;
    Open(record);
    std::string error;

    record.SetWriteCall(HalfWrite);
    EXPECT_FALSE(record.AppendLine(kSecond, error));
    EXPECT_TRUE(Contains(error, "is the disk full?")) << error;
    EXPECT_TRUE(Contains(error, "cut back to its last whole line")) << error;
    EXPECT_EQ(FileText(m_path), earlier);

    record.SetWriteCall(WholeWrite);
    EXPECT_TRUE(record.AppendLine(kSecond, error)) << error;
    EXPECT_EQ(FileText(m_path), earlier + kSecond + "\n");
    EXPECT_EQ(ParseJsonLines(FileText(m_path)).size(), 2u);
}

// A writer that takes no lock appends right behind our short write: cutting back would take its
// bytes too, so our part stays and the failure says so.
TEST_F(RecordFileTest, AShortWriteFollowedByAnotherWritersBytesCutsNothingOfTheirs)
{
    const std::string earlier = kFirst + "\n";
    WriteFile(earlier);
    CRecordFile record;
    Open(record);
    std::string error;
    const std::string theirs = "{\"type\":\"theirs\"}\n";
    std::string ours;
    record.SetWriteCall(
        [&](CAppendFile& file, const void* data, size_t size)
        {
            const int64_t written = file.Write(data, size / 2);
            ours.assign(static_cast<const char*>(data), size / 2);
            std::ofstream(m_path, std::ios::binary | std::ios::app) << theirs;
            return written;
        });

    EXPECT_FALSE(record.AppendLine(kSecond, error));
    EXPECT_TRUE(Contains(error, "an incomplete line stays in the file")) << error;
    EXPECT_EQ(FileText(m_path), earlier + ours + theirs);
}

TEST_F(RecordFileTest, AFileEndingInsideALineGetsALineFeedBeforeTheNextRecord)
{
    // Another writer died in the middle of its line.
    const std::string earlier = kFirst + "\n" + R"({"type":"rec)";
    WriteFile(earlier);
    CRecordFile record;
    Open(record);
    std::string error;

    EXPECT_TRUE(record.AppendLine(kSecond, error)) << error;

    EXPECT_EQ(FileText(m_path), earlier + "\n" + kSecond + "\n");
    const std::vector<std::string> lines = Lines(FileText(m_path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(ParseJsonObject(lines[2]).has_value()) << lines[2];
}

// A second process appending to the same file: its own descriptor, as CRecordFile opens it.
// While one line is in part on disk the other writer must wait: were its line to land behind
// the part, the part could no longer be cut back without taking that line along.
TEST_F(RecordFileTest, AnotherWriterWaitsUntilAShortLineIsCutBack)
{
    CRecordFile first;
    CRecordFile second;
    Open(first);
    Open(second);
    std::atomic<bool> secondWrote{false};
    std::promise<void> partWritten;
    std::future<void> partOnDisk = partWritten.get_future();
    second.SetWriteCall(
        [&](CAppendFile& file, const void* data, size_t size)
        {
            secondWrote = true;
            return file.Write(data, size);
        });
    first.SetWriteCall(
        [&](CAppendFile& file, const void* data, size_t size)
        {
            const int64_t part = HalfWrite(file, data, size);
            partWritten.set_value();
            // The other writer's chance to append behind the part (which it must not take).
            const auto until = std::chrono::steady_clock::now() + 300ms;
            while (!secondWrote && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            return part;
        });
    std::thread other(
        [&]
        {
            partOnDisk.wait();
            std::string error;
            EXPECT_TRUE(second.AppendLine(kSecond, error)) << error;
        });

    std::string error;
    EXPECT_FALSE(first.AppendLine(kFirst, error));
    other.join();

    EXPECT_EQ(FileText(m_path), kSecond + "\n");
}

TEST(RecordFileOpen, OnlyARegularFileIsTaken)
{
    CTempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string fifo = folder.SpecialFile();
    ASSERT_FALSE(fifo.empty());
    const struct
    {
        std::string path;
        const char* says;
    } cases[] = {
        // A FIFO without a reader (a named pipe on Windows): an open that waited for one would
        // never return.
        {fifo, "not a regular file (a FIFO)"},
        {folder.Path(), "not a regular file (a directory)"},
        {NullDevicePath(), "not a regular file (a character device)"},
        {folder.Path() + "/missing/record.jsonl", "No such file or directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        CRecordFile record;
        std::string error;
        EXPECT_FALSE(record.Open(c.path, error));
        EXPECT_FALSE(record.IsOpen());
        EXPECT_TRUE(Contains(error, c.says)) << error;
    }
}
} // namespace
