// Erasing only what was written: the flash image between builds and the simulator's flash
// between simulators must read exactly as if all 5 MiB had been filled with 0xFF each time.
#include "common/Commands.h"
#include "common/Crc16.h"
#include "harness/HexWriter.h"
#include "hexfile/FlashImage.h"
#include "hexfile/HexSource.h"
#include "hexfile/ImageCrc.h"
#include "hexfile/WrittenPages.h"
#include "sim/BootSim.h"
#include "support/Bytes.h"
#include "support/EngineFakes.h"
#include "support/HexTempFile.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>

namespace
{
constexpr uint32_t KIB = 1024;

// Image offset -> byte for everything outside which the window must read 0xFF.
using Layout = std::map<uint32_t, uint8_t>;

Layout LayoutOf(const std::vector<std::pair<uint32_t, Bytes>>& blocks)
{
    Layout layout;
    for (const auto& [offset, bytes] : blocks)
        for (size_t i = 0; i < bytes.size(); ++i)
            layout[offset + uint32_t(i)] = bytes[i];
    return layout;
}

// The first offset where `window` differs from `layout` (0xFF elsewhere), or -1.
int64_t FirstDifference(const uint8_t* window, const Layout& layout)
{
    uint32_t next = 0;
    auto erasedUpTo = [&](uint32_t end) -> int64_t
    {
        for (; next < end; ++next)
            if (window[next] != 0xFF)
                return next;
        return -1;
    };
    for (const auto& [offset, value] : layout)
    {
        if (const int64_t difference = erasedUpTo(offset); difference >= 0)
            return difference;
        if (window[offset] != value)
            return offset;
        next = offset + 1;
    }
    return erasedUpTo(FLASH_IMAGE_SIZE);
}

std::string HexOf(const std::vector<std::pair<uint32_t, Bytes>>& blocks)
{
    std::string text;
    for (const auto& [offset, bytes] : blocks)
    {
        std::string piece = WriteIntelHex(bytes.data(), bytes.size(), FLASH_IMAGE_BASE + offset);
        piece.erase(piece.rfind(':')); // each block's end-of-file record but the last
        text += piece;
    }
    return text + ":00000001FF\n";
}

TEST(ImageCrc16Test, GivesWhatComputeCrc16Gives)
{
    const std::vector<uint8_t> data = MakeSampleFirmware(64 * KIB + 11, 9);
    for (uint32_t offset = 0; offset < 8; ++offset)
        for (uint32_t length : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 1000u, 64 * KIB})
            EXPECT_EQ(ImageCrc16(data.data() + offset, length), ComputeCrc16(data.data() + offset, length))
                << "offset " << offset << " length " << length;
    const Bytes erased(5 * KIB, 0xFF);
    EXPECT_EQ(ImageCrc16(erased.data(), uint32_t(erased.size())),
              ComputeCrc16(erased.data(), uint32_t(erased.size())));
}

TEST(WrittenPagesTest, ErasesTheTouchedPagesAndNothingElse)
{
    Bytes window(FLASH_IMAGE_SIZE, 0x00);
    CWrittenPages pages;
    pages.Clear();
    pages.Mark(CWrittenPages::PAGE_BYTES - 1, 2);     // straddles pages 0 and 1
    pages.Mark(7 * CWrittenPages::PAGE_BYTES, 0);     // nothing
    pages.Mark(FLASH_IMAGE_SIZE - 1, 1);              // the last page
    pages.Mark(3 * CWrittenPages::PAGE_BYTES + 5, 1); // page 3 alone
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    pages.ForEachRun([&](uint32_t offset, uint32_t count) { runs.emplace_back(offset, count); });
    const uint32_t page = CWrittenPages::PAGE_BYTES;
    EXPECT_EQ(runs, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {0, 2 * page}, {3 * page, page}, {FLASH_IMAGE_SIZE - page, page}}));

    pages.Erase(window.data());
    for (const auto& [offset, count] : runs)
        EXPECT_TRUE(std::all_of(window.begin() + offset, window.begin() + offset + count,
                                [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(std::count(window.begin(), window.end(), 0xFF), 4 * page);
    runs.clear();
    pages.ForEachRun([&](uint32_t offset, uint32_t count) { runs.emplace_back(offset, count); });
    EXPECT_TRUE(runs.empty());
}

// A wide-spread file, then a small one: what the first build wrote must be gone, and the
// range and CRC must be what the second file alone gives.
TEST(ImageBuildTest, EachBuildLeavesOnlyItsOwnBytes)
{
    const std::vector<std::pair<uint32_t, Bytes>> spread = {
        {0, MakeSampleFirmware(3 * KIB, 1)},
        {0x123456, MakeSampleFirmware(100, 2)},
        {FLASH_IMAGE_SIZE - 64, MakeSampleFirmware(64, 3)},
    };
    const std::vector<std::pair<uint32_t, Bytes>> small = {{0x2001, MakeSampleFirmware(37, 4)}};
    CHexTempFile spreadFile(HexOf(spread));
    CHexTempFile smallFile(HexOf(small));

    CFlashImage image;
    for (const auto* blocks : {&spread, &small, &spread})
    {
        CHexSource source;
        ASSERT_TRUE(source.LoadFile(blocks == &small ? smallFile.Path() : spreadFile.Path()));
        uint32_t start = 0, length = 0;
        uint16_t crc = 0;
        source.BuildFlashImage(image, start, length, crc);
        ASSERT_TRUE(source.LastBuildValid());
        const Layout layout = LayoutOf(*blocks);
        EXPECT_EQ(FirstDifference(image.Bytes(), layout), -1);
        const uint32_t first = layout.begin()->first & ~3u;
        const uint32_t end = layout.rbegin()->first + 1;
        EXPECT_EQ(start, FLASH_IMAGE_BASE + first);
        EXPECT_EQ(length, std::min(end + (end & 3u), FLASH_IMAGE_SIZE) - first);
        EXPECT_EQ(crc, ComputeCrc16(image.Bytes() + first, length));
    }
}

// A new image stands for an erased device before any build, and nothing reaches past its
// window.
TEST(ImageBuildTest, NewImageReadsErasedAndKeepsToItsWindow)
{
    const CFlashImage image;
    EXPECT_EQ(FirstDifference(image.Bytes(), {}), -1);
    const Bytes erased(FLASH_IMAGE_SIZE, 0xFF);
    EXPECT_EQ(image.Crc(0, FLASH_IMAGE_SIZE), ComputeCrc16(erased.data(), FLASH_IMAGE_SIZE));

    CFlashImage written;
    const Bytes data{1, 2, 3, 4};
    written.Write(FLASH_IMAGE_SIZE - 2, data.data(), 4); // reaches past the end: not written
    written.Write(FLASH_IMAGE_SIZE - 4, data.data(), 4);
    EXPECT_EQ(FirstDifference(written.Bytes(), LayoutOf({{FLASH_IMAGE_SIZE - 4, data}})), -1);
    EXPECT_EQ(written.Crc(FLASH_IMAGE_SIZE - 4, 4), ComputeCrc16(data.data(), 4));
    EXPECT_EQ(written.Crc(FLASH_IMAGE_SIZE - 4, 5), 0); // reaches past the end
}

Bytes ProgramFrame(uint32_t offset, const Bytes& data)
{
    const uint32_t address = FLASH_IMAGE_BASE + offset;
    const Bytes linear = Record(4, 0, {uint8_t(address >> 24), uint8_t(address >> 16)});
    const Bytes bytes = Record(0, uint16_t(address & 0xFFFF), data);
    return FrameOf(Concat({{CMD_PROGRAM}, linear, bytes}));
}

void Feed(CBootSim& sim, const Bytes& frame)
{
    sim.Feed(frame.data(), frame.size(), [](const SimEvent&) {});
}

TEST(SimFlashTest, ReadsErasedAfterEveryKindOfUse)
{
    const std::vector<std::pair<uint32_t, Bytes>> blocks = {{0x10, Bytes{1, 2, 3, 4}},
                                                            {FLASH_IMAGE_SIZE - 8, Bytes{5, 6, 7, 8}}};
    {
        CBootSim used;
        for (const auto& [offset, data] : blocks)
            Feed(used, ProgramFrame(offset, data));
        EXPECT_EQ(FirstDifference(used.Flash(), LayoutOf(blocks)), -1);
        // A verify across the whole window: the pages never written count as erased.
        Bytes expected(FLASH_IMAGE_SIZE + 200, 0xFF);
        for (const auto& [offset, data] : blocks)
            std::copy(data.begin(), data.end(), expected.begin() + 100 + offset);
        EXPECT_EQ(used.FlashCrc(FLASH_IMAGE_BASE - 100, uint32_t(expected.size())),
                  ComputeCrc16(expected.data(), uint32_t(expected.size())));

        const CBootSim copy = used; // a copy holds the same flash
        EXPECT_EQ(FirstDifference(copy.Flash(), LayoutOf(blocks)), -1);

        Feed(used, FrameOf({CMD_ERASE}));
        EXPECT_EQ(FirstDifference(used.Flash(), {}), -1);
        EXPECT_EQ(FirstDifference(copy.Flash(), LayoutOf(blocks)), -1) << "the copy is its own";

        CBootSim byHand;
        byHand.MutableFlash()[0x4000] = 0x00; // written behind the simulator's back
    }
    // Windows are recycled: the next simulators must not see anything the last ones wrote.
    for (int i = 0; i < 3; ++i)
    {
        const CBootSim fresh;
        ASSERT_EQ(FirstDifference(fresh.Flash(), {}), -1) << "simulator " << i;
    }
}
} // namespace
