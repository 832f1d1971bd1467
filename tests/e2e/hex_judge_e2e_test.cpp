// The loader's reading of hex files judged by an independent, well-kept reader: srecord's
// srec_cat. Where srec_cat refuses a file, the loader refuses it too; where srec_cat reads a
// file the loader accepts, the loader's flash image over the window is srec_cat's bytes. The
// files that once went astray are then flashed into the simulator: each is refused before the
// erase, or the simulator's flash is srec_cat's reading of it.
#include "harness/HexWriter.h"
#include "hexfile/FlashImage.h"
#include "hexfile/HexScan.h"
#include "hexfile/HexSource.h"
#include "support/DeviceFlash.h"
#include "support/FlashCli.h"
#include "support/HexTempFile.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct HexCase
{
    std::string name;
    std::string content;
};

void PrintTo(const HexCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string CaseLabel(const ::testing::TestParamInfo<HexCase>& info)
{
    std::string label;
    for (const char c : info.param.name)
        label += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return label;
}

// What the loader forgives and srec_cat does not, taken out as the loader leaves it out: a
// byte-order mark at the very start, blanks before a record's colon and blanks or carriage
// returns after its last digit.
std::string Bare(std::string text)
{
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    std::string bare;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t lineFeed = text.find('\n', start);
        const size_t end = lineFeed == std::string::npos ? text.size() : lineFeed;
        std::string line = text.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == ':')
        {
            line.erase(0, first);
            line.erase(line.find_last_not_of(" \t\r") + 1);
        }
        bare += line;
        if (lineFeed != std::string::npos)
            bare += '\n';
        start = end + 1;
    }
    return bare;
}

// Debian's srecord package.
const char* const kSrecCat = "/usr/bin/srec_cat";

struct SrecReading
{
    bool read = false;
    std::vector<uint8_t> window; // the flash window, 0xFF where nothing was put
    std::string said;
};

// srec_cat's reading of the file over the flash window: the loader sets every address's top bit,
// so the window's bytes are those at 0x1D000000 and at 0x9D000000.
SrecReading ReadWithSrecCat(const std::string& content)
{
    CHexTempFile bare(Bare(content));
    const std::string out = MakeTempPath("srec-window");
    const ProcessOutcome run =
        RunToExit({kSrecCat,     "(",          bare.Path(),  "-intel",    "-crop",       "0x1D000000",
                   "0x1D500000", "-offset",    "0x80000000", bare.Path(), "-intel",      "-crop",
                   "0x9D000000", "0x9D500000", ")",          "-offset",   "-0x9D000000", "-fill",
                   "0xFF",       "0",          "0x500000",   "-o",        out,           "-binary"},
                  kRunLimitMs);
    SrecReading reading;
    reading.read = run.status == 0;
    reading.said = run.err;
    if (reading.read)
        reading.window = ReadWholeFile(out);
    std::remove(out.c_str());
    return reading;
}

struct LoaderReading
{
    bool accepted = false;
    std::string refusal;
    std::vector<uint8_t> window;
};

LoaderReading ReadWithTheLoader(const std::string& content)
{
    CHexTempFile file(content);
    LoaderReading reading;
    CHexSource source;
    if (!source.LoadFile(file.Path()))
    {
        reading.refusal = "cannot be read";
        return reading;
    }
    CFlashImage image;
    HexFileReport report;
    ScanHexFile(source, image, report);
    reading.refusal = DescribeRefusal(FirstRefusal(report, false));
    reading.accepted = reading.refusal.empty();
    reading.window.assign(image.Bytes(), image.Bytes() + FLASH_IMAGE_SIZE);
    return reading;
}

const std::string kEla = HexRecordLine(4, 0, std::string("\x1D\x00", 2));
const std::string kEof = HexRecordLine(1, 0, "");

std::string Data(unsigned address, size_t count, unsigned seed)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = char((seed * 31 + i * 7) & 0xFF);
    return HexRecordLine(0, address, bytes) + "\n";
}

std::string WithoutEnd(const std::string& hex)
{
    return hex.substr(0, hex.rfind(':'));
}

std::string Firmware(size_t size, uint32_t seed, unsigned recordBytes = 16)
{
    const std::vector<uint8_t> bytes = MakeSampleFirmware(size, seed);
    return WriteIntelHex(bytes.data(), bytes.size(), 0x1D000000, recordBytes);
}

// The files that once ended verified while the board or the record was not what they say.
std::vector<HexCase> AstrayCases()
{
    const std::string a = Firmware(512, 1);
    const std::string b = Firmware(512, 2);
    const auto behind = [&](const std::string& stray)
    {
        return kEla + "\n" + Data(0, 16, 1) + stray + HexRecordLine(4, 0, std::string("\x1D\x01", 2)) + "\n" +
               Data(0, 16, 2) + kEof + "\n";
    };
    return {
        {"joined_files_second_with_byte_order_mark", a + "\xEF\xBB\xBF" + b},
        {"no_break_space_before_an_address_record", behind("\xC2\xA0")},
        {"form_feed_before_an_address_record", behind("\f")},
        {"nul_before_an_address_record", behind(std::string(1, '\0'))},
        {"vertical_tab_before_an_address_record", behind("\v")},
        {"data_after_the_end_of_file_record", a + kEla + "\n" + Data(0x1000, 16, 3)},
        {"cut_short_at_a_line_boundary", WithoutEnd(Firmware(4096, 4))},
        {"data_at_the_uncached_alias", WithoutEnd(a) + HexRecordLine(4, 0, std::string("\x3D\x00", 2)) +
                                           "\n" + Data(0x1000, 16, 5) + kEof + "\n"},
        {"overlap_with_other_bytes", kEla + "\n" + Data(0, 16, 6) + Data(8, 16, 7) + kEof + "\n"},
        // What the loader forgives, and flashes as the bare file.
        {"byte_order_mark_at_the_start", "\xEF\xBB\xBF" + a},
        {"indented_with_trailing_blanks",
         EachLine(a, [](const std::string& line, size_t i)
                  { return std::string(i % 3, ' ') + line + (i % 2 ? "\t" : " \r"); })},
        {"comments_with_times", "; built 2026-12-31 23:59:58\n" + a},
        {"overlap_with_the_same_bytes", kEla + "\n" + Data(0, 16, 6) + Data(0, 16, 6) + kEof + "\n"},
    };
}

// Edge files of the format: addresses, types and boundaries the image build must place alike.
std::vector<HexCase> EdgeCases()
{
    const std::string ela9D = HexRecordLine(4, 0, std::string("\x9D\x00", 2));
    std::string lower = Firmware(64, 8);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::vector<HexCase> cases = {
        {"linear_address_then_16_bytes", kEla + "\n" + Data(0, 16, 1) + kEof + "\n"},
        {"linear_address_with_the_top_bit", ela9D + "\n" + Data(0, 16, 1) + kEof + "\n"},
        {"five_bytes_one_above_the_base", kEla + "\n" + Data(1, 5, 2) + kEof + "\n"},
        {"empty_data_record", kEla + "\n" + HexRecordLine(0, 0x20, "") + "\n" + Data(0, 4, 3) + kEof + "\n"},
        {"start_address_records_between_data",
         kEla + "\n" + Data(0, 8, 4) + HexRecordLine(5, 0, std::string("\x9D\x00\x00\x00", 4)) + "\n" + kEla +
             "\n" + HexRecordLine(3, 0, std::string("\x00\x00\x00\x00", 4)) + "\n" + kEla + "\n" +
             Data(8, 8, 5) + kEof + "\n"},
        {"segment_address_below_the_window", kEla + "\n" + Data(0, 8, 6) +
                                                 HexRecordLine(2, 0, std::string("\x10\x00", 2)) + "\n" +
                                                 Data(0, 8, 7) + kEof + "\n"},
        {"blank_line_between_groups", kEla + "\n" + Data(0, 16, 8) + "\n" + Data(0x10, 16, 9) + kEof + "\n"},
        {"bad_checksum",
         kEla + "\n" + WithBadChecksum(HexRecordLine(0, 0, std::string(16, '\x42'))) + "\n" + kEof + "\n"},
        {"crossing_64k", WriteIntelHex(MakeSampleFirmware(256, 11).data(), 256, 0x1D00FF80, 64)},
        {"records_of_255", Firmware(2000, 12, 255)},
        {"records_of_1", Firmware(40, 13, 1)},
        {"crlf", EachLine(Firmware(256, 14), [](const std::string& line, size_t) { return line + "\r"; })},
        {"lower_case_digits", lower},
        {"the_window_s_last_bytes",
         HexRecordLine(4, 0, std::string("\x1D\x4F", 2)) + "\n" + Data(0xFFF0, 16, 15) + kEof + "\n"},
        {"below_the_window", HexRecordLine(4, 0, std::string("\x1C\xFF", 2)) + "\n" + Data(0xFFF0, 16, 16) +
                                 kEla + "\n" + Data(0, 16, 17) + kEof + "\n"},
        {"boot_region", WithoutEnd(Firmware(64, 18)) + HexRecordLine(4, 0, std::string("\x1F\xC0", 2)) +
                            "\n" + Data(0, 16, 19) + kEof + "\n"},
        {"odd_digit_count", kEla + "\n" + Data(0, 16, 20).substr(0, 40) + "\n" + kEof + "\n"},
        {"byte_count_longer_than_the_line", kEla + "\n:10000000AABB\n" + kEof + "\n"},
        {"unknown_record_type",
         kEla + "\n" + HexRecordLine(6, 0, "\x01") + "\n" + kEla + "\n" + Data(0, 4, 21) + kEof + "\n"},
    };
    return cases;
}

// Every seed of the hex file fuzz target, and the examples.
std::vector<HexCase> CorpusFiles()
{
    std::vector<HexCase> files;
    for (const std::string& dir :
         {std::string(TOVIK_SOURCE_DIR "/fuzz/corpus/hexsource"), std::string(TOVIK_SOURCE_DIR "/examples")})
    {
        DIR* folder = opendir(dir.c_str());
        if (folder == nullptr)
            continue;
        while (const dirent* entry = readdir(folder))
        {
            const std::string name = entry->d_name;
            if (name[0] == '.' ||
                (dir.find("examples") != std::string::npos && name.find(".hex") == std::string::npos))
                continue;
            std::ifstream in(dir + "/" + name, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            files.push_back({"file_" + name, text.str()});
        }
        closedir(folder);
    }
    return files;
}

std::vector<HexCase> AllFiles()
{
    std::vector<HexCase> all = CorpusFiles();
    for (const auto& more : {EdgeCases(), AstrayCases()})
        all.insert(all.end(), more.begin(), more.end());
    return all;
}

class HexJudgeTest : public ::testing::TestWithParam<HexCase>
{
};

TEST_P(HexJudgeTest, TheLoaderReadsWhatSrecCatReads)
{
    const SrecReading judge = ReadWithSrecCat(GetParam().content);
    const LoaderReading loader = ReadWithTheLoader(GetParam().content);
    if (!judge.read)
    {
        RecordProperty("verdict", "both refuse");
        RecordProperty("loader", loader.refusal);
        EXPECT_FALSE(loader.accepted) << "srec_cat refuses it: " << judge.said;
        return;
    }
    if (!loader.accepted)
    {
        RecordProperty("verdict", "only the loader refuses");
        RecordProperty("loader", loader.refusal);
        return; // stricter than srec_cat: refused before any erase
    }
    RecordProperty("verdict", "both read: compared");
    ASSERT_EQ(judge.window.size(), FLASH_IMAGE_SIZE) << judge.said;
    EXPECT_TRUE(judge.window == loader.window) << "the loader's image is not srec_cat's reading";
}

INSTANTIATE_TEST_SUITE_P(Files, HexJudgeTest, ::testing::ValuesIn(AllFiles()), CaseLabel);

// Flashed into the simulator as an operator would: refused before the erase, or the device
// holds exactly what srec_cat reads in the file.
class FlashJudgeTest : public FlashCliTest, public ::testing::WithParamInterface<HexCase>
{
};

TEST_P(FlashJudgeTest, RefusedBeforeTheEraseOrFlashedAsTheFileSays)
{
    StartUdpLogged();
    CHexTempFile hex(GetParam().content);
    const LoaderReading loader = ReadWithTheLoader(GetParam().content);

    const ProcessOutcome run = Flash({"flash", hex.Path()});

    if (!loader.accepted)
    {
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_TRUE(run.err.find(loader.refusal) != std::string::npos) << run.err;
        EXPECT_EQ(SimLogCount("erase"), 0u) << "the board lost its application for a file it cannot take";
        return;
    }
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const SrecReading judge = ReadWithSrecCat(GetParam().content);
    ASSERT_TRUE(judge.read) << judge.said;
    EXPECT_EQ(m_sim.Stop(), 0);
    EXPECT_TRUE(ReadWholeFile(m_dump) == judge.window) << "the device's flash is not srec_cat's reading";
}

INSTANTIATE_TEST_SUITE_P(Astray, FlashJudgeTest, ::testing::ValuesIn(AstrayCases()), CaseLabel);
} // namespace
