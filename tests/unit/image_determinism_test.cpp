// Two image builds of one unchanged file must agree, whatever the stack held before each.
// A record may use bytes its own line did not store (a pair that does not start with a hex
// digit keeps the destination byte); those must never come from uninitialised memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "hexfile/FlashImage.h"
#include "hexfile/HexSource.h"
#include "support/HexTempFile.h"
#include "support/NamedCases.h"

namespace
{
// Leaves a known pattern where the next call's locals will live.
__attribute__((noinline)) void ScribbleStack(uint8_t value)
{
    volatile uint8_t area[8192];
    for (auto& byte : area)
        byte = value;
}

struct Build
{
    uint32_t start = 0;
    uint32_t length = 0;
    uint16_t crc = 0;
    bool valid = false;
};

__attribute__((noinline)) Build BuildAfterScribble(CHexSource& source, CFlashImage& image, uint8_t value)
{
    ScribbleStack(value);
    Build build;
    source.BuildFlashImage(image, build.start, build.length, build.crc);
    build.valid = source.LastBuildValid();
    return build;
}

struct UnstoredCase
{
    const char* name;
    const char* content;
};

const UnstoredCase kCases[] = {
    // Data bytes 3..7 were stored by no line of the build.
    {"data_bytes_never_stored", ":020000041D00DD\n:08000000zzzzzzzzzzzzzzzz00\n"},
    // A long record behind a short line: everything past the short line's bytes is unstored.
    {"long_record_behind_short_line", ":020000041D00DD\n:20001000AB"
                                      "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz00\n"},
};

class ImageDeterminism : public ::testing::TestWithParam<UnstoredCase>
{
};

TEST_P(ImageDeterminism, TwoBuildsOfOneFileAgree)
{
    CHexTempFile file(GetParam().content);
    CHexSource source;
    ASSERT_TRUE(source.LoadFile(file.Path()));
    CFlashImage image;
    const Build first = BuildAfterScribble(source, image, 0xEE);
    const Build second = BuildAfterScribble(source, image, 0x11);
    EXPECT_EQ(first.valid, second.valid);
    EXPECT_EQ(first.start, second.start);
    EXPECT_EQ(first.length, second.length);
    EXPECT_EQ(first.crc, second.crc);
}

INSTANTIATE_TEST_SUITE_P(UnstoredBytes, ImageDeterminism, ::testing::ValuesIn(kCases), CaseName);
} // namespace
