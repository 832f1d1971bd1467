// The README against what the programs print and what the tree holds: the help block, the JSON
// event types and the layout table. A drift fails here with the README line that differs, so the
// README is mended in the same change that changes the program.
#include "support/FlashCli.h"
#include "support/HexTempFile.h"
#include "support/JsonLines.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

const fs::path kSourceDir{TOVIK_SOURCE_DIR};

std::vector<std::string> ReadmeLines()
{
    std::ifstream in(kSourceDir / "README.md");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "README.md:LINE" for a 0-based index, as an editor takes it.
std::string At(size_t index)
{
    return "README.md:" + std::to_string(index + 1);
}

// The first line holding `part`, or the line count when none does.
size_t FindLine(const std::vector<std::string>& lines, const std::string& part, size_t from = 0)
{
    for (size_t i = from; i < lines.size(); ++i)
        if (Contains(lines[i], part))
            return i;
    return lines.size();
}

// The text of a README help block: the indented lines after the one saying "`PROGRAM --help`
// prints", the indent taken off, each with its README line.
struct BlockLine
{
    size_t index;
    std::string text;
};

std::vector<BlockLine> HelpBlock(const std::vector<std::string>& lines, const std::string& program)
{
    const size_t intro = FindLine(lines, "`" + program + " --help` prints");
    std::vector<BlockLine> block;
    size_t i = intro + 1;
    while (i < lines.size() && lines[i].empty())
        ++i;
    for (; i < lines.size() && (lines[i].empty() || lines[i].rfind("    ", 0) == 0); ++i)
        block.push_back({i, lines[i].empty() ? "" : lines[i].substr(4)});
    while (!block.empty() && block.back().text.empty())
        block.pop_back();
    return block;
}

struct HelpCase
{
    const char* name;
    const char* program;
    const char* path;
};

class ReadmeHelpTest : public ::testing::TestWithParam<HelpCase>
{
};

TEST_P(ReadmeHelpTest, IsWhatTheProgramPrints)
{
    const std::vector<std::string> readme = ReadmeLines();
    ASSERT_FALSE(readme.empty()) << "no README.md in " << kSourceDir;
    const std::string program = GetParam().program;
    const std::vector<BlockLine> block = HelpBlock(readme, program);
    ASSERT_FALSE(block.empty()) << "README.md: no indented block after a line saying `" << program
                                << " --help` prints";

    const ProcessOutcome run = RunToExit({GetParam().path, "--help"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> help = Lines(run.out);
    while (!help.empty() && help.back().empty())
        help.pop_back();

    for (size_t i = 0; i < std::max(block.size(), help.size()); ++i)
    {
        const std::string where = i < block.size() ? At(block[i].index) : At(block.back().index) + " (after)";
        const std::string printed = i < help.size() ? help[i] : "(nothing more)";
        const std::string shown = i < block.size() ? block[i].text : "(nothing more)";
        EXPECT_EQ(shown, printed) << where << ": the README's help line differs from " << program
                                  << " --help";
    }
    // A terminal of a hundred columns shows every line whole.
    for (const std::string& line : help)
        EXPECT_LE(line.size(), 100u) << program << " --help: " << line;
}

INSTANTIATE_TEST_SUITE_P(Programs, ReadmeHelpTest,
                         ::testing::Values(HelpCase{"TovikFlash", "tovik-flash", TOVIK_FLASH_PATH},
                                           HelpCase{"TovikBootsim", "tovik-bootsim", TOVIK_BOOTSIM_PATH}),
                         CaseName);

// The types the README's JSON table names in its first column, with their lines.
std::map<std::string, size_t> ReadmeJsonTypes(const std::vector<std::string>& lines)
{
    std::map<std::string, size_t> types;
    const size_t header = FindLine(lines, "| type | when | fields |");
    const std::regex row(R"(^\| `([a-z-]+)` \|)");
    for (size_t i = header + 2; i < lines.size() && lines[i].rfind('|', 0) == 0; ++i)
    {
        std::smatch match;
        if (std::regex_search(lines[i], match, row))
            types.emplace(match[1], i);
    }
    return types;
}

// The types the sources of tovik-flash build JSON lines of: each starts from a CJsonLine given its
// type as a literal. Text-only report lines are built so too, so this is a bound, not the list.
std::set<std::string> CodeJsonTypes()
{
    std::set<std::string> types;
    const std::regex made(R"re(CJsonLine(?:\s+\w+)?\s*[({]\s*"([a-z-]+)")re");
    for (const auto& entry : fs::recursive_directory_iterator(kSourceDir / "cli"))
    {
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h")
            continue;
        std::ifstream in(entry.path());
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (std::sregex_iterator it(text.begin(), text.end(), made), end; it != end; ++it)
            types.insert((*it)[1]);
    }
    return types;
}

TEST(ReadmeJson, TableNamesNoTypeTheCodeDoesNotMake)
{
    const std::vector<std::string> readme = ReadmeLines();
    const std::map<std::string, size_t> documented = ReadmeJsonTypes(readme);
    ASSERT_FALSE(documented.empty()) << "README.md: no JSON type table (| type | when | fields |)";
    const std::set<std::string> made = CodeJsonTypes();
    ASSERT_FALSE(made.empty()) << "no CJsonLine with a literal type in cli/";

    for (const auto& [type, index] : documented)
        EXPECT_TRUE(made.count(type))
            << At(index) << ": the JSON table names `" << type << "`, which tovik-flash never writes";
}

// What real runs write, against the table: boards at once with a record file, a station, a file
// report and the device list, as a line controller runs them.
TEST_F(FlashCliTest, ReadmeJsonTableNamesEveryTypeARunWrites)
{
    const std::map<std::string, size_t> documented = ReadmeJsonTypes(ReadmeLines());
    CHexTempFile hex(FirmwareHex(std::vector<uint8_t>(64, 0x5A)));
    const std::string record = MakeTempPath("readme-record");
    CSimProcess second;
    StartUdp();
    ASSERT_TRUE(second.Start({"--udp", "127.0.0.1:0", "--quiet"}));
    const std::string first = "127.0.0.1:" + std::to_string(m_sim.UdpPort());
    const std::string other = "127.0.0.1:" + std::to_string(second.UdpPort());

    const std::vector<std::vector<std::string>> runs{
        {"--json", "--udp", first, "--udp", other, "--record", record, "flash", hex.Path()},
        {"--json", "--udp", first, "--station", "--count", "1", "flash", hex.Path()},
        {"--json", "info", hex.Path()},
        {"--json", "list"},
    };
    std::set<std::string> seen;
    for (const auto& args : runs)
    {
        const ProcessOutcome run = RunFlash(args);
        EXPECT_EQ(run.status, 0) << args.back() << ": " << run.err;
        for (const JsonObject& object : ParseJsonLines(run.out))
            seen.insert(object.at("type").text);
    }
    for (const JsonObject& object : ParseJsonLines(FileText(record)))
        seen.insert(object.at("type").text);
    std::remove(record.c_str());

    for (const char* expected :
         {"log", "step", "progress", "result", "summary", "station", "hex-info", "record"})
        EXPECT_TRUE(seen.count(expected)) << "the runs wrote no `" << expected << "` line";
    for (const std::string& type : seen)
        EXPECT_TRUE(documented.count(type))
            << "README.md: the JSON table lacks the type `" << type << "` that a run wrote";
}

// The README's layout table: each row's folder and the names it gives in backticks.
struct LayoutRow
{
    size_t index;
    std::string folder;
    std::vector<std::string> names;
};

std::vector<LayoutRow> ReadmeLayout(const std::vector<std::string>& lines)
{
    std::vector<LayoutRow> rows;
    const size_t header = FindLine(lines, "| Folder | What |");
    const std::regex row(R"(^\| `([a-z0-9_-]+)/` \|(.*)\|$)");
    const std::regex name(R"(`([A-Z][A-Za-z0-9]+)`)");
    for (size_t i = header + 2; i < lines.size() && lines[i].rfind('|', 0) == 0; ++i)
    {
        std::smatch match;
        if (!std::regex_match(lines[i], match, row))
        {
            ADD_FAILURE() << At(i) << ": not a layout row (| `folder/` | what |)";
            continue;
        }
        LayoutRow layout{i, match[1], {}};
        const std::string what = match[2];
        for (std::sregex_iterator it(what.begin(), what.end(), name), end; it != end; ++it)
            layout.names.push_back((*it)[1]);
        rows.push_back(layout);
    }
    return rows;
}

bool IsSource(const fs::path& path)
{
    const std::string ext = path.extension().string();
    return ext == ".cpp" || ext == ".h" || ext == ".c";
}

// Whether a source under `folder` names `word` as a whole word.
bool FolderNames(const fs::path& folder, const std::string& word)
{
    const std::regex whole("\\b" + word + "\\b");
    for (const auto& entry : fs::recursive_directory_iterator(folder))
    {
        if (!IsSource(entry.path()))
            continue;
        std::ifstream in(entry.path());
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (std::regex_search(text, whole))
            return true;
    }
    return false;
}

TEST(ReadmeLayout, NamesEveryFolderWithSourcesAndWhatEachHolds)
{
    const std::vector<std::string> readme = ReadmeLines();
    const std::vector<LayoutRow> rows = ReadmeLayout(readme);
    ASSERT_FALSE(rows.empty()) << "README.md: no layout table (| Folder | What |)";

    std::set<std::string> listed;
    for (const LayoutRow& row : rows)
    {
        listed.insert(row.folder);
        const fs::path folder = kSourceDir / row.folder;
        if (!fs::is_directory(folder))
        {
            ADD_FAILURE() << At(row.index) << ": the layout table names `" << row.folder
                          << "/`, which the tree does not have";
            continue;
        }
        // A class or function the row places here is defined or used here.
        for (const std::string& name : row.names)
            EXPECT_TRUE(FolderNames(folder, name))
                << At(row.index) << ": `" << name << "` is in no source of " << row.folder << "/";
    }

    for (const auto& entry : fs::directory_iterator(kSourceDir))
    {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name.front() == '.' || name.rfind("build", 0) == 0)
            continue;
        const bool holdsSources =
            std::any_of(fs::recursive_directory_iterator(entry.path()), fs::recursive_directory_iterator(),
                        [](const fs::directory_entry& file) { return IsSource(file.path()); });
        EXPECT_TRUE(!holdsSources || listed.count(name))
            << "README.md: the layout table lacks `" << name << "/`, which holds sources";
    }
}
} // namespace
