// tovik-flash's shell completions run in the real shells: a command line typed so far and what
// the shell then offers. The scripts come from the option table, so these cases catch a wrong
// script, not a stale option list.
#include "cli/Completions.h"
#include "harness/SimProcess.h"
#include "support/NamedCases.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct CompletionCase
{
    const char* name;
    std::vector<std::string> typed; // the words after tovik-flash, the last one being completed
    std::vector<std::string> offered;
    std::vector<std::string> notOffered;
};

const CompletionCase kCases[] = {
    {"Command", {"fl"}, {"flash"}, {"list"}},
    {"CommandAfterLinkOption", {"--udp", "127.0.0.1", ""}, {"version", "flash"}, {"127.0.0.1"}},
    {"OptionsOfTheCommand", {"flash", "--re"}, {"--record", "--retries"}, {}},
    // info reads a file only: the link and production options are refused by it.
    {"NotAnOptionTheCommandRefuses",
     {"info", "--"},
     {"--json", "--quiet"},
     {"--force", "--station", "--udp"}},
    {"ShortOption", {"-"}, {"-q", "-V", "-h"}, {}},
    {"BaudRates", {"--serial", "/dev/ttyACM0", "--baud", ""}, {"9600", "115200"}, {"flash"}},
    {"HexFileForTheCommand", {"flash", ""}, {"app.hex", "OTHER.HEX", "sub"}, {"notes.txt"}},
    {"HexFileAfterWait", {"--wait", "5", "verify", ""}, {"app.hex"}, {"notes.txt"}},
    {"NothingAfterTheFile", {"flash", "app.hex", ""}, {}, {"app.hex", "flash"}},
    {"NoFileForVersion", {"version", ""}, {}, {"app.hex"}},
};

class CompletionTest : public ::testing::TestWithParam<CompletionCase>
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        for (const char* name : {"app.hex", "OTHER.HEX", "notes.txt"})
            std::ofstream(m_folder.Path() + "/" + name) << ":00000001FF\n";
        ASSERT_EQ(RunToExit({"/bin/mkdir", m_folder.Path() + "/sub"}).status, 0);
    }

    std::string Script(const char* shell)
    {
        const std::string path = m_folder.Path() + "/completion." + shell;
        std::ofstream(path) << CompletionScript(FlashOptionTable(), shell);
        return path;
    }

    static std::vector<std::string> Words(const std::string& text)
    {
        std::vector<std::string> words;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
        {
            std::string word = line.substr(0, line.find('\t')); // fish adds a tab and the help
            if (word.size() > 1 && word.back() == '/')
                word.pop_back(); // fish marks a folder
            words.push_back(word);
        }
        return words;
    }

    static void ExpectOffers(const std::vector<std::string>& offered, const CompletionCase& c)
    {
        for (const std::string& word : c.offered)
            EXPECT_NE(std::find(offered.begin(), offered.end(), word), offered.end())
                << word << " not offered";
        for (const std::string& word : c.notOffered)
            EXPECT_EQ(std::find(offered.begin(), offered.end(), word), offered.end()) << word << " offered";
    }

    CTempFolder m_folder;
};

TEST_P(CompletionTest, Bash)
{
    const CompletionCase& c = GetParam();
    std::vector<std::string> argv{
        "/bin/bash",
        "--norc",
        "-c",
        "cd \"$1\" && source \"$2\" && shift 2 && COMP_WORDS=(tovik-flash \"$@\") && "
        "COMP_CWORD=$# && _tovik_flash && printf '%s\\n' \"${COMPREPLY[@]}\"",
        "bash",
        m_folder.Path(),
        Script("bash")};
    argv.insert(argv.end(), c.typed.begin(), c.typed.end());
    const ProcessOutcome run = RunToExit(argv);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> offered = Words(run.out);
    offered.erase(std::remove(offered.begin(), offered.end(), ""), offered.end());
    ExpectOffers(offered, c);
}

TEST_P(CompletionTest, Fish)
{
    CompletionCase c = GetParam();
    // fish's own way with a suffix: the hex files first, then the others.
    if (std::string(c.name).find("HexFile") != std::string::npos)
        c.notOffered.clear();
    std::string line = "tovik-flash";
    for (const std::string& word : c.typed)
        line += " " + word;
    const ProcessOutcome run = RunToExit({"/usr/bin/fish", "--no-config", "-c",
                                          "cd $argv[1]; and source $argv[2]; and complete -C $argv[3]",
                                          m_folder.Path(), Script("fish"), line});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectOffers(Words(run.out), c);
}

INSTANTIATE_TEST_SUITE_P(Typed, CompletionTest, ::testing::ValuesIn(kCases), CaseName);

// zsh offers completions only to a terminal: its script is checked as zsh reads it.
TEST(ZshCompletion, IsZsh)
{
    CTempFolder folder;
    const std::string path = folder.Path() + "/_tovik-flash";
    std::ofstream(path) << CompletionScript(FlashOptionTable(), "zsh");
    const ProcessOutcome run = RunToExit({"/usr/bin/zsh", "-f", "-n", path});
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(Completion, UnknownShellHasNoScript)
{
    EXPECT_EQ(CompletionScript(FlashOptionTable(), "tcsh"), "");
}
} // namespace
