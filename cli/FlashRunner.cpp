#include "cli/FlashRunner.h"
#include "cli/StopSignal.h"
#include "common/LogTexts.h"
#include "common/MessageFormat.h"
#include "common/OperatorMessage.h"
#include "links/SerialLink.h"
#include "protocol/Commands.h"
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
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

bool ResolveIpv4(const std::string& host, uint32_t& address, std::string& error)
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0 || found == nullptr)
    {
        error = "cannot resolve host '" + host + "': " + gai_strerror(status);
        return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}
} // namespace

CFlashRunner::CFlashRunner(const FlashOptions& options, CFlashOutput& output)
    : m_options(options), m_output(output)
{
}

CFlashRunner::~CFlashRunner()
{
    m_sequence.Close();
    SetOperatorMessageHandler({});
}

void CFlashRunner::Problem(const std::string& message)
{
    m_lastProblem = message;
    m_output.Problem(message);
}

int CFlashRunner::Finish(int exitCode, const std::string& status)
{
    m_sequence.Close();

    CJsonLine result("result");
    result.Text("command", m_options.commandName).Text("status", status).Number("exit", exitCode);
    if (!m_lastProblem.empty())
        result.Text("message", m_lastProblem);
    if (!m_sequence.FirmwareVersion().empty())
        result.Text("firmware_version", m_sequence.FirmwareVersion());
    std::string text;
    if (m_verify.answered)
    {
        result.Bool("verified", m_verify.verified)
            .Number("device_crc", m_verify.deviceCrc)
            .Number("image_crc", m_verify.imageCrc);
        if (m_verify.verified)
        {
            result.Number("verify_start", m_fileReport.verifyStart)
                .Number("verify_length", m_fileReport.verifyLength)
                .Number("verify_crc", m_fileReport.verifyCrc);
            text = VerifiedRangeText(m_fileReport);
        }
    }
    m_output.Result(result, text);
    return exitCode;
}

bool CFlashRunner::LoadFile(int& exitCode)
{
    if (!CommandNeedsFile(m_options.command))
        return true;
    if (!m_engine.LoadHexFile(m_options.hexFile))
    {
        const int cause = m_engine.HexSource().LastErrno();
        Problem("cannot read hex file '" + m_options.hexFile +
                "': " + (cause != 0 ? std::strerror(cause) : "not a regular file"));
        exitCode = EXIT_BAD_INPUT;
        return false;
    }
    // The whole file is checked before the link opens: a file that cannot be flashed and
    // verified as it stands must not cost the device its working application.
    m_engine.ScanHexFile(m_fileReport);
    const HexRefusal refusal = FirstRefusal(m_fileReport, m_options.force);
    if (refusal.fault != HexFault::None)
    {
        const bool forcible = refusal.fault == HexFault::BadChecksum;
        Problem("hex file '" + m_options.hexFile + "': " + DescribeRefusal(refusal) +
                (forcible ? " (--force flashes it anyway)" : ""));
        exitCode = EXIT_BAD_INPUT;
        return false;
    }
    if (m_fileReport.badChecksums > 0)
    {
        HexRefusal checksum;
        checksum.fault = HexFault::BadChecksum;
        checksum.line = m_fileReport.firstBadChecksumLine;
        Problem("hex file '" + m_options.hexFile + "': " + DescribeRefusal(checksum) + " and " +
                std::to_string(m_fileReport.badChecksums - 1) + " more; flashed as it stands (--force)");
    }
    const bool writes =
        m_options.command == FlashCommand::Program || m_options.command == FlashCommand::Flash;
    const uint32_t unverifiable = m_fileReport.outsideWindow + m_fileReport.bootRegion;
    if (unverifiable > 0 && writes)
        Problem("hex file '" + m_options.hexFile + "': " + std::to_string(unverifiable) +
                " data records lie outside the flash window 0x9D000000-0x9D4FFFFF and are sent but not "
                "verified");
    return true;
}

bool CFlashRunner::OpenLink(int& exitCode)
{
    LinkSettings settings;
    settings.kind = m_options.link;
    switch (m_options.link)
    {
    case LINK_USB_HID:
        settings.vendorId = m_options.vendorId;
        settings.productId = m_options.productId;
        settings.hidPath = m_options.usbPath;
        break;
    case LINK_SERIAL:
        settings.serialDevice = m_options.serialDevice;
        settings.baudIndex = CSerialLink::BaudIndex(m_options.baud);
        break;
    case LINK_UDP:
    {
        std::string error;
        if (!ResolveIpv4(m_options.udpHost, settings.ipAddress, error))
        {
            Problem(error);
            exitCode = EXIT_LINK_FAILED;
            return false;
        }
        settings.udpPort = m_options.udpPort;
        break;
    }
    }

    // The links tell the operator themselves why they did not open.
    SetOperatorMessageHandler(
        [this](const OperatorMessage& message)
        { Problem(message.caption.empty() ? message.text : message.caption + ": " + message.text); });
    const FlashOutcome opened = m_sequence.Open(settings);
    SetOperatorMessageHandler({});
    if (opened != FlashOutcome::Ok)
    {
        ExplainOpenFailure();
        exitCode = EXIT_LINK_FAILED;
        return false;
    }
    return true;
}

void CFlashRunner::ExplainOpenFailure()
{
    switch (m_options.link)
    {
    case LINK_USB_HID:
    {
        const std::string& path = m_engine.HidLink().LastFailurePath();
        switch (m_engine.HidLink().LastFailure())
        {
        case HidOpenFailure::NoAccess:
            // The rule must sort before 73-seat-late.rules for its uaccess tag to count.
            Problem(path + " is the device, but this user may not open it. Install the udev rule "
                           "res/70-tovik-loader.rules (the tovik-loader package does; by hand: sudo cp "
                           "res/70-tovik-loader.rules /etc/udev/rules.d/70-tovik-loader.rules), run "
                           "'sudo udevadm control --reload' and 'sudo udevadm trigger', then plug the device "
                           "in again");
            break;
        case HidOpenFailure::Busy:
            Problem(path + " is the device, but another program holds it; close that program and try again");
            break;
        case HidOpenFailure::OpenFailed:
            Problem(path + " is the device, but it could not be opened");
            break;
        case HidOpenFailure::None:
        case HidOpenFailure::NotFound:
            Problem("no USB device with VID " + HexId(m_options.vendorId) + " and PID " +
                    HexId(m_options.productId) +
                    (m_options.usbPath.empty() ? "" : " at " + m_options.usbPath) +
                    " is present; is it plugged in and in its bootloader? ('tovik-flash list' shows the "
                    "devices)");
            break;
        }
        break;
    }
    case LINK_SERIAL:
    {
        const int cause = m_engine.SerialLink().LastErrno();
        const std::string& device = m_options.serialDevice;
        if (cause == EACCES || cause == EPERM)
            Problem(
                "no permission to open " + device +
                ": add your user to the 'dialout' group (sudo usermod -aG dialout $USER), then log in again");
        else if (cause == EBUSY || cause == EWOULDBLOCK)
            Problem(device + " is held by another program; close that program and try again");
        else if (cause == ENOENT || cause == ENODEV || cause == ENXIO)
            Problem(device + " does not exist ('tovik-flash list' shows the serial ports present)");
        else if (cause != 0)
            Problem(device + ": " + std::strerror(cause));
        break;
    }
    case LINK_UDP:
    {
        const int cause = m_engine.UdpLink().LastErrno();
        if (cause != 0)
            Problem(std::string("UDP socket: ") + std::strerror(cause));
        break;
    }
    }
}

void CFlashRunner::OnLog(const std::string& text, bool failure)
{
    m_output.Log(text, failure);
}

void CFlashRunner::OnStepStarted(FlashStepKind step)
{
    if (step == FlashStepKind::Program)
        m_output.ProgressStart(m_engine.HexSource().TotalLines());
}

void CFlashRunner::OnProgress(FlashStepKind, uint32_t done, uint32_t total)
{
    m_output.Progress(done, total);
}

void CFlashRunner::OnStepFinished(FlashStepKind step, FlashOutcome outcome, const std::string& reason)
{
    if (step == FlashStepKind::Program)
        m_output.ProgressEnd();
    const std::string where = std::string(StepName(step)) + ": ";
    switch (outcome)
    {
    case FlashOutcome::Ok:
    case FlashOutcome::LinkNotOpened:
        return;
    case FlashOutcome::NoAnswer:
        m_status = "no-response";
        break;
    case FlashOutcome::VerifyFailed:
        m_status = "verify-failed";
        break;
    case FlashOutcome::DeviceRemoved:
        m_status = "device-lost";
        break;
    case FlashOutcome::Interrupted:
        m_status = "interrupted";
        break;
    case FlashOutcome::NothingToProgram:
        // The file check found data to program, so only a file changed under us gets here.
        m_status = "bad-input";
        Problem("hex file '" + m_options.hexFile + "' holds no record: nothing to program");
        return;
    }
    // The plain no-answer line is already in the log; the result still names the step.
    if (reason == LogText::NoResponse)
        m_lastProblem = where + reason;
    else if (!reason.empty())
        Problem(where + reason);
}

int CFlashRunner::RunCommand()
{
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
                outcome = m_sequence.Verify(m_verify);
            else if (outcome == FlashOutcome::Ok)
                m_output.Log("Verification skipped (--no-verify)");
            break;
        case FlashCommand::Verify:
            outcome = m_sequence.Verify(m_verify);
            break;
        case FlashCommand::Run:
            outcome = m_sequence.Run();
            break;
        case FlashCommand::Flash:
            outcome = m_sequence.Flash(m_options.runAnyway, m_verify);
            break;
        case FlashCommand::Version:
        case FlashCommand::List:
        case FlashCommand::Info:
            break;
        }
    }
    switch (outcome)
    {
    case FlashOutcome::Ok:
        return EXIT_OK;
    case FlashOutcome::NoAnswer:
    case FlashOutcome::VerifyFailed:
    case FlashOutcome::DeviceRemoved:
        return EXIT_FAILED;
    case FlashOutcome::LinkNotOpened:
        return EXIT_LINK_FAILED;
    case FlashOutcome::Interrupted:
        return EXIT_INTERRUPTED;
    case FlashOutcome::NothingToProgram:
        return EXIT_BAD_INPUT;
    }
    return EXIT_FAILED;
}

int CFlashRunner::Run()
{
    InstallStopSignals();
    m_sequence.SetStopCheck(StopSignalled);
    int exitCode = EXIT_OK;
    if (!LoadFile(exitCode))
        return Finish(exitCode, "bad-input");
    if (m_options.trace)
        m_engine.SetTraceHook([this](TraceDirection direction, const uint8_t* bytes, size_t length)
                              { m_output.Trace(direction, bytes, length); });
    if (!OpenLink(exitCode))
        return Finish(exitCode, exitCode == EXIT_LINK_FAILED ? "link" : "bad-input");
    exitCode = RunCommand();
    return Finish(exitCode, exitCode == EXIT_OK ? "ok" : m_status);
}
