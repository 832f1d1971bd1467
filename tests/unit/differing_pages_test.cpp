// Narrowing a failed verify down to pages, against a scripted device whose flash differs from
// the file at chosen addresses: what is found, what is asked for, and what the operator reads.
#include "hexfile/FlashImage.h"
#include "protocol/DifferingPages.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
// A device whose flash differs from the file at `wrong`: its CRC of a range is 1 when the range
// holds one of them, the file's is always 0. It keeps every range asked for.
struct ScriptedDevice
{
    std::set<uint64_t> wrong;
    unsigned answers = UINT32_MAX; // requests answered before it falls silent
    std::vector<AddressRun> asked;

    std::optional<uint16_t> Crc(uint32_t start, uint32_t length)
    {
        // Noted before the silence check, so a request that gets no answer is on the list too; the
        // test compares this count with found.requests.
        asked.push_back({start, length});
        // With answers at 3, requests one to three are answered and the fourth is the first to get
        // nullopt.
        if (asked.size() > answers)
            return std::nullopt;
        // lower_bound finds the first wrong address at or after start, so the range holds a
        // difference exactly when that address is below its end. For 0x9D001000 and 0x400,
        // 0x9D001234 is below 0x9D001400 and the answer is 1. The end is summed in 64 bits so that
        // it cannot wrap to a small number.
        const auto first = wrong.lower_bound(start);
        return uint16_t(first != wrong.end() && *first < uint64_t(start) + length ? 1 : 0);
    }
};

// Marks one address in 64, not each byte, which keeps the set small: 1024 entries for 0x10000
// bytes. Any 64 bytes in a row inside the range still hold a mark, so every page in it differs.
std::set<uint64_t> EveryByte(uint32_t start, uint32_t length)
{
    std::set<uint64_t> all;
    for (uint64_t address = start; address < uint64_t(start) + length; address += 64)
        all.insert(address);
    return all;
}

struct LocateCase
{
    const char* name;
    uint32_t start;
    uint32_t length;
    std::set<uint64_t> wrong;
    unsigned answers; // before the device falls silent
    std::vector<AddressRun> runs;
    // Pages touched by the runs, a part page counting as one; when cutShort is set this is an
    // upper bound.
    uint32_t pages;
    bool cutShort;
};

class DifferingPagesTest : public ::testing::TestWithParam<LocateCase>
{
};

TEST_P(DifferingPagesTest, FindsThePagesAndAsksOnlyInsideTheRange)
{
    const LocateCase& c = GetParam();
    ScriptedDevice device{c.wrong, c.answers, {}};

    // The file's CRC is 0 for every range, so a range differs exactly when the device answers 1.
    const DifferingPages found = LocateDifferingPages(
        c.start, c.length, [&](uint32_t start, uint32_t length) { return device.Crc(start, length); },
        [](uint32_t, uint32_t) { return uint16_t(0); });

    EXPECT_EQ(found.runs, c.runs);
    EXPECT_EQ(found.pages, c.pages);
    EXPECT_EQ(found.cutShort, c.cutShort);
    EXPECT_EQ(found.requests, device.asked.size());
    EXPECT_LE(found.requests, DIFF_REQUEST_LIMIT);
    // Every probe must be non-empty and lie wholly inside the caller's range, also when that range
    // starts or ends in the middle of a page.
    for (const AddressRun& asked : device.asked)
    {
        EXPECT_GE(asked.start, c.start);
        EXPECT_GT(asked.length, 0u);
        EXPECT_LE(uint64_t(asked.start) + asked.length, uint64_t(c.start) + c.length)
            << std::hex << asked.start << " " << asked.length;
    }
}

// The cases mix this constant with literal 0x9D00xxxx addresses, so they hold only while the base
// is 0x9D000000.
constexpr uint32_t kBase = FLASH_IMAGE_BASE;

// PartPagesAtTheEnds covers 0x9D000204 up to 0x9D000E04: its first page gives 0x400 - 0x204 =
// 0x1FC bytes and its last, from 0x9D000C00, gives 0x204. In DeviceFallsSilent the fourth request
// goes unanswered, so 0x8000 bytes stay unresolved and are named whole, as 0x8000 / 0x400 = 32
// pages.
INSTANTIATE_TEST_SUITE_P(
    Devices, DifferingPagesTest,
    ::testing::Values(
        LocateCase{"StuckByte", kBase, 0x10000, {0x9D001234}, UINT32_MAX, {{0x9D001000, 0x400}}, 1, false},
        LocateCase{"StuckByteInTheWholeWindow",
                   kBase,
                   FLASH_IMAGE_SIZE,
                   {FLASH_IMAGE_END - 1},
                   UINT32_MAX,
                   {{FLASH_IMAGE_END - 0x400, 0x400}},
                   1,
                   false},
        LocateCase{"AdjacentPagesMakeOneRun",
                   kBase,
                   0x10000,
                   {0x9D0013FF, 0x9D001400},
                   UINT32_MAX,
                   {{0x9D001000, 0x800}},
                   2,
                   false},
        LocateCase{"PagesApartMakeTwoRuns",
                   kBase,
                   0x10000,
                   {0x9D000010, 0x9D00F000},
                   UINT32_MAX,
                   {{0x9D000000, 0x400}, {0x9D00F000, 0x400}},
                   2,
                   false},
        // The range's ends are not on page boundaries: its part of a page is what is named.
        LocateCase{"PartPagesAtTheEnds",
                   0x9D000204,
                   0xC00,
                   {0x9D000204, 0x9D000E03},
                   UINT32_MAX,
                   {{0x9D000204, 0x1FC}, {0x9D000C00, 0x204}},
                   2,
                   false},
        LocateCase{"OnePage", 0x9D000400, 0x400, {0x9D000500}, UINT32_MAX, {{0x9D000400, 0x400}}, 1, false},
        LocateCase{"DifferenceThatDoesNotRepeat", kBase, 0x10000, {}, UINT32_MAX, {}, 0, false},
        // Everything differs: the limit comes first, and the list still covers it all.
        LocateCase{"WhollyWrong",
                   kBase,
                   0x10000,
                   EveryByte(kBase, 0x10000),
                   UINT32_MAX,
                   {{kBase, 0x10000}},
                   64,
                   true},
        LocateCase{"DeviceFallsSilent", kBase, 0x10000, {0x9D001234}, 3, {{0x9D000000, 0x8000}}, 32, true}),
    CaseName);

// The device would answer 1 against the file's 0, so even a single request would produce a run.
TEST(DifferingPages, NothingToNarrowInAnEmptyRange)
{
    unsigned asked = 0;
    const DifferingPages found = LocateDifferingPages(
        kBase, 0,
        [&](uint32_t, uint32_t)
        {
            ++asked;
            return std::optional<uint16_t>(1);
        },
        [](uint32_t, uint32_t) { return uint16_t(0); });
    EXPECT_TRUE(found.runs.empty());
    EXPECT_EQ(asked, 0u);
}

struct LinesCase
{
    const char* name;
    // Filled in the order runs, pages, cutShort, requests.
    DifferingPages found;
    std::vector<std::string> lines;
};

class DifferingPagesLinesTest : public ::testing::TestWithParam<LinesCase>
{
};

TEST_P(DifferingPagesLinesTest, OneLineARunAndTheCountAtTheEnd)
{
    EXPECT_EQ(DifferingPagesLines(GetParam().found), GetParam().lines);
}

// The printed end is inclusive: 0x9D001000 + 0x400 - 1 = 0x9D0013FF. Whole KiB are shown as KiB,
// while 0x1FC stays 508 bytes. The page total is only on the last line.
INSTANTIATE_TEST_SUITE_P(
    Reports, DifferingPagesLinesTest,
    ::testing::Values(
        LinesCase{"OnePage",
                  {{{0x9D001000, 0x400}}, 1, false, 12},
                  {"Differs in 0x9D001000-0x9D0013FF (1 KiB), 1 page in all"}},
        LinesCase{"TwoRuns",
                  {{{0x9D000204, 0x1FC}, {0x9D001000, 0x800}}, 3, false, 20},
                  {"Differs in 0x9D000204-0x9D0003FF (508 bytes)",
                   "Differs in 0x9D001000-0x9D0017FF (2 KiB), 3 pages in all"}},
        LinesCase{
            "CutShort",
            {{{0x9D000000, 0x10000}}, 64, true, 48},
            {"Differs in 0x9D000000-0x9D00FFFF (64 KiB), at most 64 pages in all; the list is cut short "
             "after 48 requests"}},
        LinesCase{"NoneFound", {{}, 0, false, 2}, {"No page differs when asked again"}}),
    CaseName);

TEST(DifferingPages, RunsTextForJson)
{
    // The same runs as in the TwoRuns report, but on one line parted by a space, without sizes or
    // page count.
    const DifferingPages found{{{0x9D000204, 0x1FC}, {0x9D001000, 0x800}}, 3, false, 20};
    EXPECT_EQ(DifferingRunsText(found), "0x9D000204-0x9D0003FF 0x9D001000-0x9D0017FF");
}
} // namespace
