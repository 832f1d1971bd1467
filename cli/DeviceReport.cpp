#include "cli/DeviceReport.h"
#include "cli/FlashFile.h"
#include "cli/FlashRunner.h"
#include "hexfile/FlashImage.h"
#include "hexfile/HexScan.h"
#include "hexfile/HexSource.h"
#include "hexfile/RecordAddressing.h"
#include "links/HidBackend.h"
#include "links/SerialLink.h"
#include "protocol/FlashSequence.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
std::string Hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Four digits is a minimum width, not a cut: 0x3F prints as 0x003F, while a value above 0xFFFF
// would print all its digits. The buffer has room for eight digits, the prefix and the terminator,
// 11 characters in all.
std::string Hex16(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

} // namespace

std::vector<SerialPortEntry> SerialPorts()
{
    CSerialLink serial;
    std::vector<SerialPortEntry> ports;
    for (int i = 0; i < serial.PortCount(); ++i)
    {
        const char* name = serial.PortName(i);
        if (name != nullptr && name[0] != '\0')
            ports.push_back({name, serial.PortDescription(i)});
    }
    return ports;
}

int ListDevices(const FlashOptions& options, IHidBackend* hid,
                const std::vector<SerialPortEntry>& serialPorts, CFlashOutput& output)
{
    const std::vector<HidDeviceInfo> devices = (hid != nullptr ? *hid : HidapiBackend()).Enumerate();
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

    if (!output.Json())
        output.Report("Serial ports:", CJsonLine("heading"));
    for (const SerialPortEntry& port : serialPorts)
    {
        CJsonLine json("serial-port");
        json.Text("path", port.name).Text("description", port.description);
        output.Report("    " + port.name + (port.description.empty() ? "" : "  \"" + port.description + "\""),
                      json);
    }
    if (serialPorts.empty() && !output.Json())
        output.Report("    (none)", CJsonLine("none"));

    CJsonLine result("result");
    result.Text("command", "list").Text("status", OutcomeName(FlashOutcome::Ok)).Number("exit", EXIT_OK);
    output.Result(result);
    return EXIT_OK;
}

int ReportHexFile(const FlashOptions& options, CFlashOutput& output)
{
    // The report comes from the image build's own walk, so its range is the one a verify sends.
    CHexSource source;
    HexFileReport r;
    std::string sha256;
    std::string message;
    if (!ReadHexFile(options.hexFile, source, sha256, message))
    {
        output.Problem(message);
        CJsonLine result("result");
        result.Text("command", "info")
            .Text("status", OutcomeName(FlashOutcome::BadInput))
            .Number("exit", EXIT_BAD_INPUT)
            .Text("message", message);
        output.Result(result);
        return EXIT_BAD_INPUT;
    }
    CFlashImage image;
    ScanHexFile(source, image, r);
    const uint64_t size = source.Snapshot()->size;
    const HexRefusal refusal = FirstRefusal(r, false);
    const std::string refusalText = DescribeRefusal(refusal);

    CJsonLine json("hex-info");
    json.Text("file", options.hexFile)
        .Text("sha256", sha256)
        .Number("size", static_cast<long long>(size))
        .Number("lines", r.lines)
        .Number("blank_lines", r.blankLines)
        .Number("non_record_lines", r.nonRecordLines)
        .Number("records", r.records)
        .Bool("byte_order_mark", r.byteOrderMark)
        .Number("indented_lines", r.indentedRecords)
        .Number("first_indented_line", r.firstIndentedLine)
        .Number("trailing_blank_lines", r.trailingBlankRecords)
        .Number("first_trailing_blank_line", r.firstTrailingBlankLine)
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
        .Number("first_malformed_line", r.firstMalformedLine)
        .Bool("flashable", refusal.fault == HexFault::None)
        .Text("refusal", refusalText)
        .Number("placed_records", r.placedRecords)
        .Number("placed_bytes", static_cast<long long>(r.placedBytes))
        .Number("clipped", r.clippedRecords)
        .Number("outside_window", r.outsideWindow)
        .Number("first_outside_window_line", r.firstOutsideLine)
        .Number("unverified_records", r.UnverifiedRecords())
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
        line("SHA-256: " + sha256 + " (" + std::to_string(size) + " bytes)");
        line("Lines: " + std::to_string(r.lines) + " (" + std::to_string(r.records) + " records, " +
             std::to_string(r.blankLines) + " blank, " + std::to_string(r.nonRecordLines) + " other)");
        // What editors add, which every read leaves out.
        const auto firstAt = [](uint32_t count, uint32_t first) {
            return std::to_string(count) +
                   (count > 0 ? " (first at line " + std::to_string(first) + ")" : "");
        };
        line(std::string("Byte-order mark at the start: ") + (r.byteOrderMark ? "yes, left out" : "no"));
        line("Record lines indented: " + firstAt(r.indentedRecords, r.firstIndentedLine) +
             (r.indentedRecords > 0 ? ", the blanks left out" : ""));
        line("Record lines with trailing blanks: " +
             firstAt(r.trailingBlankRecords, r.firstTrailingBlankLine) +
             (r.trailingBlankRecords > 0 ? ", the blanks left out" : ""));
        line("Records by type: data " + std::to_string(r.byType[0]) + ", end of file " +
             std::to_string(r.byType[1]) + ", extended segment address " + std::to_string(r.byType[2]) +
             ", start segment address " + std::to_string(r.byType[3]) + ", extended linear address " +
             std::to_string(r.byType[4]) + ", start linear address " + std::to_string(r.byType[5]) +
             ", other " + std::to_string(r.byType[6]));
        line("Records the loader cannot send: " + std::to_string(r.malformed) +
             (r.malformed > 0 ? " (first at line " + std::to_string(r.firstMalformedLine) + ")" : ""));
        line("Bad record checksums: " + std::to_string(r.badChecksums) +
             (r.badChecksums > 0 ? " (first at line " + std::to_string(r.firstBadChecksumLine) + ")" : ""));
        line("Data records in the image window: " + std::to_string(r.placedRecords) + " (" +
             std::to_string(r.placedBytes) + " bytes), " + std::to_string(r.clippedRecords) +
             " clipped at its edges");
        line("Data records outside the image window (" + FlashWindowText() + "): " +
             std::to_string(r.outsideWindow) + " wholly, " + std::to_string(r.clippedRecords) + " in part" +
             (r.firstOutsideLine > 0
                  ? " (first at line " + std::to_string(r.firstOutsideLine) + "); sent, not verified"
                  : ""));
        line("Data records in the boot region (" + Hex32(BOOT_REGION_START) +
             " and above): " + std::to_string(r.bootRegion));
        line("Records shorter than their byte count: " + std::to_string(r.truncated));
        if (r.verifyValid)
            line("Verify range: start " + Hex32(r.verifyStart) + " length " + std::to_string(r.verifyLength) +
                 " (" + Hex32(r.verifyLength) + ") CRC " + Hex16(r.verifyCrc));
        else
            line("Verify range: none (no data record lands in the image window; verification would fail)");
        line(refusal.fault == HexFault::None ? std::string("Flashable: yes")
                                             : "Flashable: no, " + refusalText);
    }
    // A script that asks whether a file may be flashed gets the answer in the status too.
    const FlashOutcome outcome = refusal.fault == HexFault::None ? FlashOutcome::Ok : FlashOutcome::BadInput;
    CJsonLine result("result");
    result.Text("command", "info").Text("status", OutcomeName(outcome)).Number("exit", ExitStatusOf(outcome));
    if (outcome != FlashOutcome::Ok)
        result.Text("message", "hex file '" + options.hexFile + "': " + refusalText);
    output.Result(result);
    return ExitStatusOf(outcome);
}
