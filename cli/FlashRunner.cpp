#include "cli/FlashRunner.h"

#include "cli/BoardRecord.h"
#include "cli/DeviceAccess.h"
#include "cli/DeviceReport.h"
#include "cli/FileSystem.h"
#include "cli/StopSignal.h"
#include "common/Commands.h"
#include "common/LogTexts.h"
#include "common/MessageFormat.h"
#include "common/OperatorMessage.h"
#include "links/DeviceWatcher.h"
#include "links/HidBackend.h"
#include "links/HidLink.h"
#include "links/LinkFactory.h"
#include "links/SerialLink.h"
#include "links/UdpLink.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>

namespace
{
std::string HexId(uint32_t id)
{
    return FormatMessage(LogText::IdFormat, {id});
}

std::string VerifiedRangeText(const HexFileReport& report)
{
    char text[96];
    std::snprintf(text, sizeof text, "Verified range: start 0x%08X length %u CRC 0x%04X", report.verifyStart,
                  report.verifyLength, report.verifyCrc);
    return text;
}

const char* KindName(FileKind kind)
{
    switch (kind)
    {
    case FileKind::Regular:
        return "a regular file";
    case FileKind::Directory:
        return "a folder";
    case FileKind::Fifo:
        return "a FIFO";
    case FileKind::BlockDevice:
        return "a block device";
    case FileKind::Socket:
        return "a socket";
    default:
        return "no device";
    }
}

// What the operator may have meant, and the serial ports that exist.
std::string PortsHint(const std::string& device)
{
    const std::string meant = SerialNameHint(device);
    std::string ports;
    for (const SerialPortEntry& port : SerialPorts())
        ports += (ports.empty() ? "" : ", ") + SerialPortLabel(port.name.c_str(), port.description.c_str());
    return (meant.empty() ? "" : "; did you mean " + meant + "?") +
           (ports.empty() ? " (no serial port is present)" : " (the serial ports present: " + ports + ")");
}
} // namespace

CFlashRunner::CFlashRunner(const FlashOptions& options, const BoardLink& board, CFlashOutput& output,
                           const FlashFile* file, IHidBackend* hid)
    : m_options(options), m_board(board), m_output(output), m_file(file), m_hid(hid)
{
    m_sequence.SetAttempts(options.attempts);
    m_sequence.SetRetries(options.retries);
    m_sequence.SetLocateDifferences(true);
    m_sequence.SetStopCheck([this] { return Stopped(); });
}

bool CFlashRunner::Stopped() const
{
    return StopSignalled() || (m_waiting && m_extraStop && m_extraStop());
}

CFlashRunner::~CFlashRunner()
{
    m_sequence.Close();
}

void CFlashRunner::Problem(const std::string& message)
{
    m_lastProblem = message;
    m_output.Problem(message);
}

std::string CFlashRunner::FailureText(FlashOutcome outcome) const
{
    switch (outcome)
    {
    case FlashOutcome::VerifyFailed:
        if (m_result.verify.answered)
        {
            char text[96];
            std::snprintf(text, sizeof text, "verify: the device's CRC 0x%04X is not the file's 0x%04X",
                          m_result.verify.deviceCrc, m_result.verify.imageCrc);
            return text;
        }
        return "verify: the flash does not match the file";
    case FlashOutcome::NoAnswer:
        return "no answer from " + m_board.Address();
    case FlashOutcome::DeviceRemoved:
        return "the device " + m_board.Address() + " went away";
    case FlashOutcome::LinkNotOpened:
        return "cannot open the link to " + m_board.Description();
    default:
        return OutcomeName(outcome);
    }
}

void CFlashRunner::KeepRecord()
{
    if (m_record == nullptr || m_file == nullptr)
        return;
    std::string why;
    std::string notice;
    const bool kept = m_record->Append(m_board, *m_file, m_result, why, &notice);
    if (!notice.empty())
        m_output.Problem(notice);
    if (kept)
        return;
    const std::string problem = "cannot write the record file '" + m_record->Path() + "': " + why;
    m_output.Problem(problem);
    // The board may be fine, but a line that has lost track of it must not count it as done.
    if (m_result.outcome == FlashOutcome::Ok)
    {
        m_result.outcome = FlashOutcome::RecordFailed;
        m_result.exitCode = ExitStatusOf(m_result.outcome);
        m_lastProblem = problem;
    }
    else
        m_lastProblem += "; " + problem;
}

int CFlashRunner::Finish(FlashOutcome outcome)
{
    m_sequence.Close();
    m_open = false;
    m_result.finished = true;
    m_result.outcome = outcome;
    m_result.exitCode = ExitStatusOf(outcome);
    m_result.version = m_sequence.FirmwareVersion();
    m_result.passes = m_sequence.PassesUsed();
    if (m_result.exitCode != EXIT_OK && m_lastProblem.empty())
        m_lastProblem = FailureText(outcome);
    KeepRecord();

    CJsonLine result("result");
    result.Text("command", m_options.commandName)
        .Text("status", OutcomeName(m_result.outcome))
        .Number("exit", m_result.exitCode);
    if (!m_lastProblem.empty())
        result.Text("message", m_lastProblem);
    if (m_output.Board().empty())
    {
        // One board: the result names the one it opened (several: each line carries its label).
        result.Text("board", m_result.openedAt.empty() ? m_board.Address() : m_result.openedAt);
        if (!m_result.serialNumber.empty())
            result.Text("serial_number", m_result.serialNumber);
    }
    if (!m_result.version.empty())
        result.Text("firmware_version", m_result.version);
    result.Real("elapsed_s", m_result.elapsedSeconds);
    if (m_file != nullptr)
        result.Text("firmware", m_file->path)
            .Text("sha256", m_file->sha256)
            .Number("size", static_cast<long long>(m_file->size));
    if (m_result.fileOnDiskDiffers)
        result.Bool("file_on_disk_differs", true);
    // A command that writes or checks the flash always says whether it was verified.
    if (m_file != nullptr || m_result.verify.answered)
        result.Bool("verified", m_result.verify.verified);
    std::string text;
    if (m_result.verify.answered)
    {
        result.Number("device_crc", m_result.verify.deviceCrc).Number("image_crc", m_result.verify.imageCrc);
        // Only --force gets such a file this far: the verify does not cover all it sent.
        if (UnverifiedRecords() > 0)
            result.Number("unverified_records", UnverifiedRecords());
        AddDifferingPages(result, m_result.verify);
        if (m_result.verify.verified && m_file != nullptr)
        {
            result.Number("verify_start", m_file->report.verifyStart)
                .Number("verify_length", m_file->report.verifyLength)
                .Number("verify_crc", m_file->report.verifyCrc);
            text = VerifiedRangeText(m_file->report);
        }
    }
    m_output.Result(result, text);
    return m_result.exitCode;
}

bool CFlashRunner::MakeSettings(LinkSettings& settings)
{
    settings.kind = m_board.kind;
    switch (m_board.kind)
    {
    case LINK_USB_HID:
        settings.vendorId = m_board.vendorId;
        settings.productId = m_board.productId;
        settings.hidPath = m_board.usbPath;
        if (!m_board.usbSerial.empty())
        {
            // The link opens by path: the serial number names the one device it takes.
            const std::vector<HidDeviceInfo> devices =
                MatchingUsbDevices(m_board, m_hid != nullptr ? *m_hid : HidapiBackend());
            if (devices.empty())
            {
                Problem("no " + m_board.Description() + " is present");
                return false;
            }
            settings.hidPath = devices.front().path;
        }
        break;
    case LINK_SERIAL:
        settings.serialDevice = m_board.serialDevice;
        settings.baudIndex = CSerialLink::BaudIndex(m_board.baud);
        break;
    case LINK_UDP:
    {
        std::string error;
        if (!ResolveIpv4(m_board.udpHost, settings.ipAddress, error))
        {
            Problem(error);
            return false;
        }
        settings.udpPort = m_board.udpPort;
        break;
    }
    }
    return true;
}

bool CFlashRunner::OpenLink(bool quiet)
{
    LinkSettings settings;
    if (!MakeSettings(settings))
        return false;
    // The links tell the operator themselves why they did not open; each board's thread has
    // its own channel, so one board's advice never lands under another's name.
    SetThreadOperatorMessageHandler(
        [this, quiet](const OperatorMessage& message)
        {
            if (!quiet)
                Problem(message.caption.empty() ? message.text : message.caption + ": " + message.text);
        });
    const FlashOutcome opened = m_sequence.Open(MakeLink(settings, m_hid));
    SetThreadOperatorMessageHandler({});
    m_open = opened == FlashOutcome::Ok;
    m_result.linkOpened = m_result.linkOpened || m_open;
    if (!m_open && !quiet)
        ExplainOpenFailure();
    return m_open;
}

void CFlashRunner::NameOpenedBoard()
{
    m_result.openedAt = m_board.Address();
    m_result.serialNumber.clear();
    std::string line;
    switch (m_board.kind)
    {
    case LINK_USB_HID:
        if (const CHidLink* usb = m_engine.LinkAs<CHidLink>();
            usb != nullptr && !usb->SavedDevicePath().empty())
        {
            m_result.openedAt = usb->SavedDevicePath();
            m_result.serialNumber = usb->OpenedSerial();
        }
        line = "USB device " + m_result.openedAt +
               (m_result.serialNumber.empty() ? "" : " (serial number " + m_result.serialNumber + ")");
        break;
    case LINK_SERIAL:
        line = "serial port " + m_result.openedAt + " at " + std::to_string(m_board.baud) + " baud";
        break;
    default:
        line = "UDP " + m_result.openedAt;
        break;
    }
    // JSON names it in the result's "board".
    if (!m_output.Json())
        m_output.Log("Board: " + line);
}

void CFlashRunner::ExplainOpenFailure()
{
    switch (m_board.kind)
    {
    case LINK_USB_HID:
    {
        const CHidLink* hid = m_engine.LinkAs<CHidLink>();
        if (hid == nullptr)
            break;
        const std::string& path = hid->LastFailurePath();
        switch (hid->LastFailure())
        {
        case HidOpenFailure::NoAccess:
        {
            DeviceAccess access;
            const std::string facts =
                DeviceAccessOf(path, access) ? " (" + DeviceAccessAdvice(access) + ")" : "";
            const std::string rule = InstalledUdevRule(UdevRuleFolders());
            // The rule must sort before 73-seat-late.rules for its uaccess tag to count.
            if (!rule.empty())
                Problem(path + " is the device, but this user may not open it" + facts + ". The udev rule " +
                        rule +
                        " gives it to the user at the seat: run 'sudo udevadm control --reload' and "
                        "'sudo udevadm trigger', then plug the device in again (over ssh, log in at the seat "
                        "or use sudo)");
            else
                Problem(
                    path + " is the device, but this user may not open it" + facts +
                    ". Install the tovik-loader package, which brings the udev rule, or write it by hand: "
                    "echo 'SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"04d8\", ATTRS{idProduct}==\"f7a8\", "
                    "TAG+=\"uaccess\"' | sudo tee /etc/udev/rules.d/70-tovik-loader.rules, then run 'sudo "
                    "udevadm control --reload' and 'sudo udevadm trigger' and plug the device in again");
            break;
        }
        case HidOpenFailure::Busy:
            Problem(path + " is the device, but another program holds it; close that program and try again");
            break;
        case HidOpenFailure::OpenFailed:
            Problem(path + " is the device, but it could not be opened");
            break;
        case HidOpenFailure::None:
        case HidOpenFailure::NotFound:
            Problem("no USB device with VID " + HexId(m_board.vendorId) + " and PID " +
                    HexId(m_board.productId) + (m_board.usbPath.empty() ? "" : " at " + m_board.usbPath) +
                    " is present; is it plugged in and in its bootloader? ('tovik-flash list' shows the "
                    "devices)");
            break;
        }
        break;
    }
    case LINK_SERIAL:
    {
        const CSerialLink* serial = m_engine.LinkAs<CSerialLink>();
        const int cause = serial != nullptr ? serial->LastErrno() : 0;
        const std::string& device = m_board.serialDevice;
        const FileKind kind = KindOfPath(device);
        DeviceAccess access;
        if (kind != FileKind::Missing && kind != FileKind::CharacterDevice)
            Problem(device + " is not a serial port (it is " + KindName(kind) + ")");
        else if ((cause == EACCES || cause == EPERM) && DeviceAccessOf(device, access))
            Problem("no permission to open " + DeviceAccessAdvice(access));
        else if (cause == EACCES || cause == EPERM)
            Problem("no permission to open " + device);
        else if (cause == EBUSY || cause == EWOULDBLOCK)
            Problem(device + " is held by another program; close that program and try again");
        else if (kind != FileKind::Missing && (cause == ENXIO || cause == ENODEV))
            Problem(device + " is there, but no device answers behind it: " + std::strerror(cause));
        else if (cause == ENOENT || cause == ENODEV || cause == ENXIO || kind == FileKind::Missing)
            Problem(device + " does not exist" + PortsHint(device));
        else if (cause != 0)
            Problem(device + ": " + std::strerror(cause));
        break;
    }
    case LINK_UDP:
    {
        const CUdpLink* udp = m_engine.LinkAs<CUdpLink>();
        const int cause = udp != nullptr ? udp->LastErrno() : 0;
        if (cause != 0)
            Problem(std::string("UDP socket: ") + std::strerror(cause));
        break;
    }
    }
}

std::vector<HidDeviceInfo> MatchingUsbDevices(const BoardLink& board, IHidBackend& backend)
{
    std::vector<HidDeviceInfo> matching;
    for (const HidDeviceInfo& device : backend.Enumerate())
        if (device.vendorId == board.vendorId && device.productId == board.productId &&
            (board.usbPath.empty() || device.path == board.usbPath) &&
            (board.usbSerial.empty() || device.serialNumber == board.usbSerial))
            matching.push_back(device);
    return matching;
}

bool CFlashRunner::IsBoardPresent()
{
    if (m_board.kind == LINK_SERIAL)
        return PathExists(m_board.serialDevice);
    return !MatchingUsbDevices(m_board, m_hid != nullptr ? *m_hid : HidapiBackend()).empty();
}

std::chrono::steady_clock::time_point WaitDeadline(double seconds)
{
    using Clock = std::chrono::steady_clock;
    return seconds < 0 ? Clock::time_point::max()
                       : Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

void AwaitDeviceChange(CDeviceWatcher& watcher, bool watching)
{
    if (!watching)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return;
    }
    watcher.Await(250);
    watcher.Drain({}, {});
}

namespace
{
using Clock = std::chrono::steady_clock;

// Attempts of one probe for a board: a second's worth, so that stops and deadlines are looked
// at between probes as well.
constexpr uint16_t kProbeAttempts = 5;
// How often a board that answered is asked again while the station waits for it to leave.
constexpr long long kAskAgainMs = 250;

// A version request that looks for a board within `remainingMs`: its attempts times its
// time-out never exceed that (but it is at least one attempt of 1 ms), and it makes at most
// `maxAttempts` attempts.
StepTiming ProbeTiming(long long remainingMs, uint16_t maxAttempts)
{
    const long long timeoutMs = std::clamp<long long>(remainingMs, 1, FlashStep::VersionAfterOpen.timeoutMs);
    const long long attempts =
        std::clamp<long long>(remainingMs / timeoutMs, 1, std::max<uint16_t>(maxAttempts, 1));
    return {CMD_GET_VERSION, static_cast<uint16_t>(attempts), static_cast<uint16_t>(timeoutMs)};
}

long long MillisecondsUntil(Clock::time_point deadline)
{
    if (deadline == Clock::time_point::max())
        return std::numeric_limits<long long>::max();
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Marks a wait for a board while it lasts.
class CWaitScope
{
public:
    explicit CWaitScope(bool& waiting) : m_waiting(waiting) { m_waiting = true; }
    ~CWaitScope() { m_waiting = false; }
    CWaitScope(const CWaitScope&) = delete;
    CWaitScope& operator=(const CWaitScope&) = delete;

private:
    bool& m_waiting;
};
} // namespace

bool CFlashRunner::Answers(long long withinMs)
{
    const StepTiming probe = ProbeTiming(withinMs, kProbeAttempts);
    const auto start = Clock::now();
    m_silent = true;
    const FlashOutcome answered = m_sequence.Version(probe);
    m_silent = false;
    if (answered == FlashOutcome::Ok)
        return true;
    // The engine gives up after the last attempt without waiting out its time-out, and at
    // once when the host refuses: the probe keeps its pace all the same.
    PauseUntil(start + std::chrono::milliseconds(probe.attempts * probe.timeoutMs));
    return false;
}

void CFlashRunner::PauseUntil(std::chrono::steady_clock::time_point until)
{
    while (!Stopped() && Clock::now() < until)
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
}

BoardWait CFlashRunner::WaitForBoard(double seconds)
{
    const auto deadline = WaitDeadline(seconds);
    m_output.Log("waiting for " + m_board.Description() + " \xE2\x80\xA6");
    const CWaitScope waiting(m_waiting);
    // A USB device announces itself: wake on udev's add events rather than asking all the time.
    CDeviceWatcher watcher;
    const bool watching = m_board.kind == LINK_USB_HID && m_hid == nullptr && watcher.Start();
    for (;;)
    {
        if (Stopped())
            return BoardWait::Stopped;
        // Each probe ends within what is left of the wait, so the wait keeps its time.
        const long long leftMs = MillisecondsUntil(deadline);
        if (leftMs <= 0)
            return BoardWait::TimedOut;
        if (m_board.kind == LINK_UDP)
        {
            // A UDP bootloader is there when it answers: keep asking, without the log lines.
            if (!m_open && !OpenLink(false))
                return BoardWait::LinkFailed;
            if (Answers(leftMs))
                return BoardWait::Done;
            continue;
        }
        if (!IsBoardPresent() || (!m_open && !OpenLink(true)))
        {
            m_sequence.Close();
            m_open = false;
            AwaitDeviceChange(watcher, watching);
            continue;
        }
        // A serial port may stay when its board goes: that board is there when it answers.
        if (m_board.kind == LINK_USB_HID || Answers(leftMs))
            return BoardWait::Done;
    }
}

BoardWait CFlashRunner::WaitForBoardToLeave(double seconds)
{
    m_output.Log("waiting for the board to leave " + m_board.Description());
    const auto deadline = WaitDeadline(seconds);
    const auto goneAfterMs = static_cast<long long>(m_options.goneAfterSeconds * 1000);
    const CWaitScope waiting(m_waiting);
    CDeviceWatcher watcher;
    const bool watching = m_board.kind == LINK_USB_HID && m_hid == nullptr && watcher.Start();
    auto lastHeard = m_silentSince.value_or(Clock::now());
    m_silentSince.reset();
    BoardWait outcome = BoardWait::Done;
    for (;;)
    {
        const long long leftMs = MillisecondsUntil(deadline);
        if (Stopped() || leftMs <= 0)
        {
            outcome = Stopped() ? BoardWait::Stopped : BoardWait::TimedOut;
            break;
        }
        if (m_board.kind == LINK_USB_HID)
        {
            if (!IsBoardPresent())
                break;
            AwaitDeviceChange(watcher, watching);
            continue;
        }
        if (m_board.kind == LINK_SERIAL && !IsBoardPresent())
            break;
        // Lost answers must not make a board that stays look gone: only silence for the whole
        // time, while it is asked all along, says it left. Once the application runs, the
        // bootloader no longer answers.
        const long long silentMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastHeard).count();
        if (silentMs >= goneAfterMs)
            break;
        if (!m_open && !OpenLink(true))
        {
            if (m_board.kind == LINK_UDP)
            {
                outcome = BoardWait::LinkFailed;
                break;
            }
            // A port it cannot open hears nothing either: silence all the same.
            PauseUntil(Clock::now() + std::chrono::milliseconds(kAskAgainMs));
            continue;
        }
        if (Answers(std::min(goneAfterMs - silentMs, leftMs)))
        {
            lastHeard = Clock::now();
            PauseUntil(Clock::now() + std::chrono::milliseconds(kAskAgainMs));
        }
    }
    m_sequence.Close();
    m_open = false;
    return outcome;
}

void CFlashRunner::OnLog(const std::string& text, bool failure)
{
    if (!m_silent)
        m_output.Log(text, failure);
}

void CFlashRunner::OnStepStarted(FlashStepKind step)
{
    m_stepStart = std::chrono::steady_clock::now();
    if (!m_silent)
        m_output.StepStarted(StepName(step));
    if (step == FlashStepKind::Program)
        m_output.ProgressStart(StepName(step));
}

uint32_t CFlashRunner::UnverifiedRecords() const
{
    return m_file != nullptr ? m_file->report.UnverifiedRecords() : 0;
}

uint64_t CFlashRunner::ProgramTotal() const
{
    return m_file != nullptr ? m_file->report.dataBytes : 0;
}

void CFlashRunner::OnProgress(FlashStepKind, uint32_t, uint32_t)
{
    m_output.Progress(m_engine.ProgrammedDataBytes(), ProgramTotal());
}

void CFlashRunner::OnStepFinished(const FlashStepEnd& end)
{
    const FlashStepKind step = end.step;
    const FlashOutcome outcome = end.outcome;
    const std::string& reason = end.reason;
    if (step == FlashStepKind::Program)
        m_output.ProgressEnd();
    if (m_silent)
        return;
    m_output.StepFinished(
        StepName(step), OutcomeName(outcome),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_stepStart).count());
    if (step == FlashStepKind::Verify && outcome == FlashOutcome::Ok && UnverifiedRecords() > 0)
        m_output.Log(std::to_string(UnverifiedRecords()) + " data records outside the flash window " +
                     FlashWindowText() +
                     (m_options.command == FlashCommand::Verify ? " are not verified"
                                                                : " were sent but not verified"));
    if (outcome == FlashOutcome::Ok || outcome == FlashOutcome::LinkNotOpened)
        return;
    if (outcome == FlashOutcome::NothingToProgram)
    {
        // The file check found data to program, so only a file changed under us gets here.
        Problem("hex file '" + m_options.hexFile + "' holds no record: nothing to program");
        return;
    }
    // The no-answer line with the step, the place and the attempts is in the log already.
    if (end.reasonLogged)
        m_lastProblem = reason;
    else if (!reason.empty())
        Problem(std::string(StepName(step)) + ": " + reason);
}

void CFlashRunner::NoteFileOnDisk()
{
    bool first = false;
    if (m_file == nullptr || m_file->onDisk == nullptr || !m_file->onDisk->Differs(first))
        return;
    m_result.fileOnDiskDiffers = true;
    if (first)
        m_output.Problem("hex file '" + m_file->path +
                         "' on disk differs from what was read at the start: every board gets what was read "
                         "then (sha256 " +
                         m_file->sha256 + ")");
}

FlashOutcome CFlashRunner::RunCommand()
{
    m_sequence.Sequence().SetPlace(m_board.Address(), m_board.udpPort);
    FlashOutcome outcome = m_sequence.Version();
    if (outcome == FlashOutcome::Ok)
    {
        switch (m_options.command)
        {
        case FlashCommand::Erase:
            outcome = m_sequence.Erase();
            break;
        case FlashCommand::Program:
            outcome = m_sequence.Program(FlashStep::ProgramButton);
            // An answer acknowledges a chunk by its code alone, so a duplicated answer can
            // cover a chunk the device never got: only a verify proves what was programmed.
            if (outcome == FlashOutcome::Ok && !m_options.noVerify)
                outcome = m_sequence.Verify(m_result.verify);
            else if (outcome == FlashOutcome::Ok)
                m_output.Log("Verification skipped (--no-verify)");
            break;
        case FlashCommand::Verify:
            outcome = m_sequence.Verify(m_result.verify);
            break;
        case FlashCommand::Run:
            outcome = m_sequence.Run();
            break;
        case FlashCommand::Flash:
            outcome = m_sequence.Flash(m_options.runAnyway, m_result.verify);
            break;
        case FlashCommand::Version:
        case FlashCommand::List:
        case FlashCommand::Info:
            break;
        }
    }
    return outcome;
}

int CFlashRunner::Run(bool waitFirst)
{
    m_lastProblem.clear();
    m_result = BoardResult();
    m_result.linkOpened = m_open; // a board that a wait found is open already
    if (m_file != nullptr)
    {
        // Read once for every board, while the file was checked.
        m_engine.UseHexSnapshot(m_file->snapshot);
        // Laid out once for every board, while the file was checked.
        const HexFileReport& report = m_file->report;
        m_engine.UseSharedImage(
            m_file->image, {report.verifyStart, report.verifyLength, report.verifyCrc, report.verifyValid});
    }
    if (m_options.trace)
        m_engine.SetTraceHook([this](TraceDirection direction, const uint8_t* bytes, size_t length)
                              { m_output.Trace(direction, bytes, length); });
    if (waitFirst)
    {
        switch (WaitForBoard(m_options.waitSeconds))
        {
        case BoardWait::Done:
            break;
        case BoardWait::Stopped:
            Problem("interrupted while waiting for " + m_board.Description());
            return Finish(FlashOutcome::Interrupted);
        case BoardWait::TimedOut:
            m_result.linkOpened = false; // the board never came: a failure at opening
            Problem("gave up waiting for " + m_board.Description());
            return Finish(FlashOutcome::LinkNotOpened);
        case BoardWait::LinkFailed:
            return Finish(FlashOutcome::LinkNotOpened);
        }
    }
    else if (!m_open && !OpenLink(false))
    {
        return Finish(FlashOutcome::LinkNotOpened);
    }
    NameOpenedBoard();
    NoteFileOnDisk();
    const auto start = std::chrono::steady_clock::now();
    m_silentSince.reset();
    const FlashOutcome outcome = RunCommand();
    if (outcome == FlashOutcome::NoAnswer)
    {
        const StepTiming& timing = m_sequence.LastTiming();
        m_silentSince = std::chrono::steady_clock::now() -
                        std::chrono::milliseconds(long(timing.attempts) * timing.timeoutMs);
    }
    m_result.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Finish(outcome);
}
