// tovik-flash with firmware files as editors leave them (a byte-order mark, indented lines,
// trailing blanks) and with data that the device's flash window cannot hold. The flash is
// judged by the simulator's dump against the bytes the test wrote into the file.
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"
#include "support/FlashCli.h"
#include "support/HexTempFile.h"
#include "support/JsonLines.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// 128 KiB from the window's base: two 64 KiB segments, each opened by an extended linear
// address record, so a lost address record shows as a whole segment in the wrong place.
const std::vector<uint8_t> kFirmware = MakeSampleFirmware(0x20000, 19);

struct EditedCase
{
    const char* name;
    std::string content;
};

std::vector<EditedCase> MakeEditedCases()
{
    const std::string plain = WriteIntelHex(kFirmware.data(), kFirmware.size(), 0x1D000000);
    const std::string crlf = WriteIntelHex(kFirmware.data(), kFirmware.size(), 0x1D000000, 16, true);
    const char* const indents[] = {" ", "\t", "  \t "};
    const char* const trails[] = {" ", "\t", " \t", " \r"};
    return {
        {"ByteOrderMarkAndCrLf", "\xEF\xBB\xBF" + crlf},
        {"IndentedBySpacesAndTabs",
         EachLine(plain, [&](const std::string& line, size_t i) { return indents[i % 3] + line; })},
        {"TrailingBlanks",
         EachLine(plain, [&](const std::string& line, size_t i) { return line + trails[i % 4]; })},
    };
}

class FlashCliEditedFileTest : public FlashCliTest, public ::testing::WithParamInterface<EditedCase>
{
};

TEST_P(FlashCliEditedFileTest, FlashesWholeAndVerifiesWhole)
{
    StartUdp();
    CHexTempFile hex(GetParam().content);

    const ProcessOutcome run = Flash({"flash", hex.Path()});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(LogLines(run.out), RunLog(With(kFlashLog, {RangeLine(kFirmware)})));
    ExpectFlashHolds(kFirmware);
}

INSTANTIATE_TEST_SUITE_P(Files, FlashCliEditedFileTest, ::testing::ValuesIn(MakeEditedCases()), CaseName);

// Data below the window (no address record yet: 0x80000000 on) is sent to the device but no
// verify can cover it. Refused without --force (see the refused files); with it, flashed, and
// the verified result says what it does not cover.
TEST_F(FlashCliTest, ForceFlashesDataOutsideTheWindowAndSaysWhatIsNotVerified)
{
    StartUdp();
    const std::vector<uint8_t> firmware = MakeSampleFirmware(4096, 20);
    CHexTempFile hex(HexRecordLine(0, 0x0000, std::string(16, '\x5A')) + "\n" +
                     HexRecordLine(0, 0x0010, std::string(16, '\xA5')) + "\n" + FirmwareHex(firmware));

    const ProcessOutcome run = Flash({"--force", "flash", hex.Path()});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "line 1: data at 0x80000000 lies outside the flash window "
                                  "0x9D000000-0x9D4FFFFF and 1 more; flashed as it stands (--force)"))
        << run.err;
    EXPECT_TRUE(Contains(run.out, "Verification successfull\n2 data records outside the flash window "
                                  "0x9D000000-0x9D4FFFFF were sent but not verified\n"))
        << run.out;

    const ProcessOutcome json = Flash({"--force", "--json", "--quiet", "flash", hex.Path()});
    EXPECT_EQ(json.status, 0) << json.err;
    const std::vector<JsonObject> objects = ParseJsonLines(json.out);
    ASSERT_FALSE(objects.empty()) << json.out;
    const JsonObject& result = objects.back();
    EXPECT_EQ(result.at("type").text, "result");
    EXPECT_TRUE(result.at("verified").boolean);
    ASSERT_EQ(result.count("unverified_records"), 1u) << json.out;
    EXPECT_EQ(result.at("unverified_records").number, 2);
    ExpectFlashHolds(firmware);
}

// info names what the reader left out and the first data the verify would not cover.
TEST(FlashCliInfo, ReportsWhatEditorsAddedAndDataOutsideTheWindow)
{
    const std::string data = HexRecordLine(0, 0x0000, std::string(4, '\x11'));
    CHexTempFile hex("\xEF\xBB\xBF" + HexRecordLine(4, 0, std::string("\x1D\x00", 2)) + "\r\n" // 1
                     + " \t" + data + "\r\n"                                                   // 2
                     + HexRecordLine(0, 0x0010, std::string(4, '\x22')) + " \n"                // 3
                     + "\t\n"                                                                  // 4: blank
                     + HexRecordLine(1, 0, "") + "\n"                                          // 5
                     + data + "\n"); // 6: 0x80000000

    const ProcessOutcome run = RunFlash({"--json", "info", hex.Path()});

    // Not flashable: the status says so to a script, as the report does.
    ASSERT_EQ(run.status, 2) << run.err;
    const std::vector<JsonObject> objects = ParseJsonLines(run.out);
    ASSERT_EQ(objects.size(), 2u) << run.out;
    EXPECT_EQ(objects[1].at("exit").number, 2);
    const JsonObject& info = objects[0];
    EXPECT_TRUE(info.at("byte_order_mark").boolean);
    const std::map<std::string, double> expected{
        {"records", 5},
        {"blank_lines", 1},
        {"indented_lines", 1},
        {"first_indented_line", 2},
        {"trailing_blank_lines", 1},
        {"first_trailing_blank_line", 3},
        {"placed_records", 2},
        {"outside_window", 1},
        {"first_outside_window_line", 6},
        {"unverified_records", 1},
        {"verify_length", 0x14},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(info.at(key).number, value) << key;
    EXPECT_FALSE(info.at("flashable").boolean);

    const ProcessOutcome text = RunFlash({"info", hex.Path()});
    EXPECT_EQ(text.status, 2);
    for (const char* shown :
         {"Byte-order mark at the start: yes, left out",
          "Record lines indented: 1 (first at line 2), the blanks left out",
          "Record lines with trailing blanks: 1 (first at line 3), the blanks left out",
          "Data records outside the image window (0x9D000000-0x9D4FFFFF): 1 wholly, 0 in part "
          "(first at line 6); sent, not verified",
          "Flashable: no, line 6: record after the end-of-file record on line 5"})
        EXPECT_TRUE(Contains(text.out, shown)) << shown << "\n" << text.out;
}
} // namespace
