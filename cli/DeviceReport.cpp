#include "cli/DeviceReport.h"
#include "hexfile/FlashImage.h"
#include "hexfile/HexSource.h"
#include "hexfile/RecordAddressing.h"
#include "links/HidBackend.h"
#include "links/SerialLink.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// The image build reads 254 characters at a time (limit 255): a line of more than 253 characters
// before its line feed is cut, and its rest, which does not start with ':', ends the build.
constexpr size_t kLongestWholeLine = IMAGE_LINE_LIMIT - 2;
constexpr size_t kBuildPieceChars = IMAGE_LINE_LIMIT - 1;

std::string Hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string Hex16(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

bool ReadWholeFile(const std::string& path, std::string& content, std::string& error)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
    {
        error = std::strerror(errno);
        return false;
    }
    char buffer[65536];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        content.append(buffer, count);
    if (std::ferror(file.get()))
    {
        error = "read error";
        return false;
    }
    return true;
}

bool AllHexDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

uint16_t Decode(std::string_view text, std::vector<uint8_t>& bytes)
{
    const std::string terminated(text);
    bytes.assign(terminated.size() / 2 + 1, 0);
    return DecodeHexPairs(terminated.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
}
} // namespace

int ListDevices(const FlashOptions& options, CFlashOutput& output)
{
    const std::vector<HidDeviceInfo> devices = HidapiBackend().Enumerate();
    if (!output.Json())
        output.Report("USB HID devices (* has the ids of --usb):", CJsonLine("heading"));
    for (const HidDeviceInfo& device : devices)
    {
        const bool matches = device.vendorId == options.vendorId && device.productId == options.productId;
        char ids[40];
        std::snprintf(ids, sizeof ids, "0x%04X:0x%04X", device.vendorId, device.productId);
        CJsonLine json("usb-device");
        json.Number("vendor_id", device.vendorId)
            .Number("product_id", device.productId)
            .Text("path", device.path)
            .Text("serial_number", device.serialNumber)
            .Text("product", device.product)
            .Text("manufacturer", device.manufacturer)
            .Bool("matches", matches);
        output.Report(std::string(matches ? "  * " : "    ") + ids + "  " + device.path + "  serial \"" +
                          device.serialNumber + "\"  \"" + device.product + "\"",
                      json);
    }
    if (devices.empty() && !output.Json())
        output.Report("    (none)", CJsonLine("none"));

    CSerialLink serial;
    if (!output.Json())
        output.Report("Serial ports:", CJsonLine("heading"));
    for (int i = 0; i < serial.PortCount(); ++i)
    {
        const char* name = serial.PortName(i);
        if (name == nullptr || name[0] == '\0')
            continue;
        CJsonLine json("serial-port");
        json.Text("path", name);
        output.Report(std::string("    ") + name, json);
    }
    if (serial.PortCount() == 0 && !output.Json())
        output.Report("    (none)", CJsonLine("none"));

    CJsonLine result("result");
    result.Text("command", "list").Text("status", "ok").Number("exit", EXIT_OK);
    output.Result(result);
    return EXIT_OK;
}

bool AnalyseHexFile(const std::string& path, HexFileReport& report, std::string& error)
{
    // The verify range comes from the loader's own image build, so it is the one a verify sends.
    CHexSource source;
    if (!source.LoadFile(path))
    {
        error = source.LastErrno() != 0 ? std::strerror(source.LastErrno()) : "not a regular file";
        return false;
    }
    uint32_t start = 0;
    uint32_t length = 0;
    uint16_t crc = 0;
    source.BuildFlashImage(start, length, crc);
    report.verifyValid = source.LastBuildValid();
    report.verifyStart = start;
    report.verifyLength = length;
    report.verifyCrc = crc;

    std::string content;
    if (!ReadWholeFile(path, content, error))
        return false;

    CRecordAddressing addressing;
    std::vector<uint8_t> bytes;
    bool building = true;
    size_t position = 0;
    while (position < content.size())
    {
        size_t end = content.find('\n', position);
        const bool lastWithoutFeed = end == std::string::npos;
        if (lastWithoutFeed)
            end = content.size();
        std::string_view line(content.data() + position, end - position);
        position = end + 1;
        if (!lastWithoutFeed && !line.empty() && line.back() == '\r')
            line.remove_suffix(1); // CR LF reads as LF, as in the loader
        const uint32_t lineNumber = ++report.lines;

        const auto endBuild = [&](const char* reason)
        {
            if (!building)
                return;
            building = false;
            report.buildEndLine = lineNumber;
            report.buildEndReason = reason;
        };

        if (line.empty())
        {
            ++report.blankLines;
            endBuild("blank line");
            continue;
        }
        if (line[0] != ':')
        {
            ++report.nonRecordLines;
            endBuild("line does not start with ':'");
            continue;
        }
        if (line.size() == 1)
        {
            ++report.malformed;
            endBuild("nothing after ':'");
            continue;
        }

        ++report.records;
        const std::string_view digits = line.substr(1);
        const uint16_t count = Decode(digits, bytes);
        const bool wellFormed = digits.size() % 2 == 0 && AllHexDigits(digits) && count >= 5;
        if (!wellFormed)
            ++report.malformed;
        else if (!RecordChecksumOk(bytes.data(), count))
        {
            if (report.badChecksums++ == 0)
                report.firstBadChecksumLine = lineNumber;
        }
        const bool isData = count >= 4 && bytes[3] == 0;
        if (count >= 4)
            ++report.byType[std::min<uint8_t>(bytes[3], 6)];

        if (!building)
        {
            if (isData)
                ++report.dataAfterBuildEnd;
            continue;
        }
        uint16_t buildCount = count;
        const bool cut = line.size() > kLongestWholeLine;
        if (cut)
            buildCount = Decode(line.substr(1, kBuildPieceChars - 1), bytes);

        DataPlacement placement;
        switch (addressing.Apply(bytes.data(), buildCount, placement))
        {
        case RecordEffect::Data:
            ++report.placedRecords;
            report.placedBytes += placement.count;
            if (placement.clipped)
                ++report.clippedRecords;
            break;
        case RecordEffect::BootRegion:
            ++report.bootRegion;
            break;
        case RecordEffect::OutsideWindow:
            ++report.outsideWindow;
            break;
        case RecordEffect::Truncated:
            ++report.truncated;
            break;
        case RecordEffect::Segment:
        case RecordEffect::Linear:
        case RecordEffect::Other:
            break;
        }
        if (cut)
            endBuild("line longer than 253 characters");
    }
    return true;
}

int ReportHexFile(const FlashOptions& options, CFlashOutput& output)
{
    HexFileReport r;
    std::string error;
    if (!AnalyseHexFile(options.hexFile, r, error))
    {
        const std::string message = "cannot read hex file '" + options.hexFile + "': " + error;
        output.Problem(message);
        CJsonLine result("result");
        result.Text("command", "info")
            .Text("status", "bad-input")
            .Number("exit", EXIT_BAD_INPUT)
            .Text("message", message);
        output.Result(result);
        return EXIT_BAD_INPUT;
    }

    CJsonLine json("hex-info");
    json.Text("file", options.hexFile)
        .Number("lines", r.lines)
        .Number("blank_lines", r.blankLines)
        .Number("non_record_lines", r.nonRecordLines)
        .Number("records", r.records)
        .Number("data", r.byType[0])
        .Number("end_of_file", r.byType[1])
        .Number("extended_segment_address", r.byType[2])
        .Number("start_segment_address", r.byType[3])
        .Number("extended_linear_address", r.byType[4])
        .Number("start_linear_address", r.byType[5])
        .Number("other_type", r.byType[6])
        .Number("malformed", r.malformed)
        .Number("bad_checksums", r.badChecksums)
        .Number("first_bad_checksum_line", r.firstBadChecksumLine)
        .Number("build_end_line", r.buildEndLine)
        .Text("build_end_reason", r.buildEndReason)
        .Number("data_after_build_end", r.dataAfterBuildEnd)
        .Number("placed_records", r.placedRecords)
        .Number("placed_bytes", static_cast<long long>(r.placedBytes))
        .Number("clipped", r.clippedRecords)
        .Number("outside_window", r.outsideWindow)
        .Number("boot_region", r.bootRegion)
        .Number("truncated", r.truncated)
        .Bool("verify_valid", r.verifyValid)
        .Number("verify_start", r.verifyStart)
        .Number("verify_length", r.verifyLength)
        .Number("verify_crc", r.verifyCrc);
    if (output.Json())
    {
        output.Report("", json);
    }
    else
    {
        const auto line = [&](const std::string& text) { output.Report(text, json); };
        line("File: " + options.hexFile);
        line("Lines: " + std::to_string(r.lines) + " (" + std::to_string(r.records) + " records, " +
             std::to_string(r.blankLines) + " blank, " + std::to_string(r.nonRecordLines) + " other)");
        line("Records by type: data " + std::to_string(r.byType[0]) + ", end of file " +
             std::to_string(r.byType[1]) + ", extended segment address " + std::to_string(r.byType[2]) +
             ", start segment address " + std::to_string(r.byType[3]) + ", extended linear address " +
             std::to_string(r.byType[4]) + ", start linear address " + std::to_string(r.byType[5]) +
             ", other " + std::to_string(r.byType[6]));
        line("Malformed records: " + std::to_string(r.malformed));
        line("Bad record checksums: " + std::to_string(r.badChecksums) +
             (r.badChecksums > 0 ? " (first at line " + std::to_string(r.firstBadChecksumLine) + ")" : ""));
        if (r.buildEndLine == 0)
            line("Image build ends early: no");
        else
            line("Image build ends early: at line " + std::to_string(r.buildEndLine) + " (" +
                 r.buildEndReason + "); " + std::to_string(r.dataAfterBuildEnd) +
                 " data records after it are not verified");
        line("Data records in the image window: " + std::to_string(r.placedRecords) + " (" +
             std::to_string(r.placedBytes) + " bytes), " + std::to_string(r.clippedRecords) +
             " clipped at its edges");
        line("Data records outside the image window (" + Hex32(FLASH_IMAGE_BASE) + "-" +
             Hex32(FLASH_IMAGE_END - 1) + "): " + std::to_string(r.outsideWindow));
        line("Data records in the boot region (" + Hex32(BOOT_REGION_START) +
             " and above): " + std::to_string(r.bootRegion));
        line("Records shorter than their byte count: " + std::to_string(r.truncated));
        if (r.verifyValid)
            line("Verify range: start " + Hex32(r.verifyStart) + " length " + std::to_string(r.verifyLength) +
                 " (" + Hex32(r.verifyLength) + ") CRC " + Hex16(r.verifyCrc));
        else
            line("Verify range: none (no data record lands in the image window; verification would fail)");
    }
    CJsonLine result("result");
    result.Text("command", "info").Text("status", "ok").Number("exit", EXIT_OK);
    output.Result(result);
    return EXIT_OK;
}
