#include "cli/FlashRunner.h"
#include "cli/StopSignal.h"
#include "common/OperatorMessage.h"
#include "links/SerialLink.h"
#include "protocol/Commands.h"
#include "common/LogTexts.h"
#include "common/MessageFormat.h"
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long to wait on the event queue between checks of the stop flag and of progress.
constexpr milliseconds kPollSlice{50};

// The engine gives up after `attempts` sends `timeoutMs` apart; allow for the link's read wait
// in each worker pass and for a loaded machine before calling the engine stalled.
milliseconds ReportBound(uint16_t attempts, uint16_t timeoutMs)
{
    return milliseconds(static_cast<long long>(attempts) * (timeoutMs + 150) + 2000);
}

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
    m_engine.StopWorker();
    if (m_linkOpen)
        m_engine.CloseLink();
    SetOperatorMessageHandler({});
}

void CFlashRunner::Problem(const std::string& message)
{
    m_lastProblem = message;
    m_output.Problem(message);
}

int CFlashRunner::Finish(int exitCode, const std::string& status)
{
    m_engine.StopWorker();
    if (m_linkOpen)
        m_engine.CloseLink();
    m_linkOpen = false;

    CJsonLine result("result");
    result.Text("command", m_options.commandName).Text("status", status).Number("exit", exitCode);
    if (!m_lastProblem.empty())
        result.Text("message", m_lastProblem);
    if (!m_firmwareVersion.empty())
        result.Text("firmware_version", m_firmwareVersion);
    std::string text;
    if (m_verified)
    {
        result.Bool("verified", *m_verified)
            .Number("device_crc", m_deviceCrc)
            .Number("image_crc", m_imageCrc);
        if (*m_verified)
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
    const bool writes = m_options.command == FlashCommand::Program || m_options.command == FlashCommand::Flash;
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
    m_engine.OpenLink(settings);
    SetOperatorMessageHandler({});
    m_linkOpen = m_engine.IsLinkOpen(m_options.link);
    if (!m_linkOpen)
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

CFlashRunner::Answer CFlashRunner::Await(uint8_t code, uint16_t attempts, uint16_t timeoutMs)
{
    const milliseconds bound = ReportBound(attempts, timeoutMs);
    auto deadline = Clock::now() + bound;
    uint32_t lastDone = UINT32_MAX;
    Answer answer;
    for (;;)
    {
        if (StopSignalled())
        {
            answer.outcome = Outcome::Interrupted;
            return answer;
        }
        if (code == CMD_PROGRAM)
        {
            // Each answered chunk moves the line count on: a run that advances is alive, so
            // its bound starts again.
            uint32_t done = 0;
            uint32_t total = 0;
            m_engine.QueryProgress(done, total);
            if (done != lastDone)
            {
                lastDone = done;
                deadline = Clock::now() + bound;
                m_output.Progress(done, total);
            }
        }
        if (auto event = m_queue.Wait(kPollSlice))
        {
            switch (event->kind)
            {
            case LoaderEvent::Kind::Response:
                // Late or repeated answers to earlier steps are dropped.
                if (event->response.code == code)
                {
                    answer.outcome = Outcome::Answered;
                    answer.response = event->response;
                    return answer;
                }
                break;
            case LoaderEvent::Kind::NoResponse:
                if (event->command == code)
                {
                    answer.outcome = Outcome::NoResponse;
                    return answer;
                }
                break;
            case LoaderEvent::Kind::DeviceLost:
                answer.outcome = Outcome::DeviceLost;
                answer.devicePath = event->devicePath;
                return answer;
            }
        }
        if (Clock::now() > deadline)
        {
            answer.outcome = Outcome::Stalled;
            return answer;
        }
    }
}

int CFlashRunner::StepFailed(const Answer& answer, const char* step)
{
    switch (answer.outcome)
    {
    case Outcome::Answered:
        break;
    case Outcome::NoResponse:
        m_output.Log(LogText::NoResponse, true);
        m_lastProblem = std::string(step) + ": " + LogText::NoResponse;
        m_status = "no-response";
        return EXIT_FAILED;
    case Outcome::Stalled:
        m_output.Log(LogText::NoResponse, true);
        Problem(std::string(step) + ": no report from the loader within its attempts and time-outs");
        m_status = "no-response";
        return EXIT_FAILED;
    case Outcome::DeviceLost:
        m_output.Log(LogText::DeviceDisconnected, true);
        Problem(std::string(step) + ": the USB device " + answer.devicePath + " went away");
        m_status = "device-lost";
        return EXIT_FAILED;
    case Outcome::Interrupted:
        Problem(std::string(step) + ": interrupted");
        m_status = "interrupted";
        return EXIT_INTERRUPTED;
    }
    return EXIT_OK;
}

int CFlashRunner::StepVersion()
{
    m_engine.PrepareCommand(CMD_GET_VERSION, 30, 200);
    m_output.Log(LogText::PleaseReset);
    const Answer answer = Await(CMD_GET_VERSION, 30, 200);
    if (answer.outcome != Outcome::Answered)
        return StepFailed(answer, "version");
    const unsigned major = answer.response.data[0];
    const unsigned minor = answer.response.data[1];
    m_firmwareVersion = std::to_string(major) + "." + std::to_string(minor);
    m_output.Log(LogText::DeviceConnected);
    m_output.Log(FormatMessage(LogText::FirmwareVersion, {major, minor}));
    return EXIT_OK;
}

int CFlashRunner::StepErase()
{
    m_engine.PrepareCommand(CMD_ERASE, 3, 5000);
    const Answer answer = Await(CMD_ERASE, 3, 5000);
    if (answer.outcome != Outcome::Answered)
        return StepFailed(answer, "erase");
    m_output.Log(LogText::FlashErased);
    return EXIT_OK;
}

int CFlashRunner::StepProgram(uint16_t timeoutMs)
{
    if (!m_engine.PrepareCommand(CMD_PROGRAM, 3, timeoutMs))
    {
        // The file check found data to program, so only a file changed under us gets here.
        Problem("hex file '" + m_options.hexFile + "' holds no record: nothing to program");
        m_status = "bad-input";
        return EXIT_BAD_INPUT;
    }
    m_output.ProgressStart(m_engine.HexSource().TotalLines());
    const Answer answer = Await(CMD_PROGRAM, 3, timeoutMs);
    if (answer.outcome == Outcome::Answered)
    {
        uint32_t done = 0;
        uint32_t total = 0;
        m_engine.QueryProgress(done, total);
        m_output.Progress(done, total);
    }
    m_output.ProgressEnd();
    if (answer.outcome != Outcome::Answered)
        return StepFailed(answer, "program");
    m_output.Log(LogText::ProgrammingCompleted);
    return EXIT_OK;
}

int CFlashRunner::StepVerify(bool& verified)
{
    verified = false;
    m_engine.PrepareCommand(CMD_VERIFY, 3, 5000);
    const Answer answer = Await(CMD_VERIFY, 3, 5000);
    if (answer.outcome != Outcome::Answered)
        return StepFailed(answer, "verify");

    m_deviceCrc = static_cast<uint16_t>(answer.response.data[0] | (answer.response.data[1] << 8));
    bool imageValid = false;
    m_imageCrc = m_engine.ComputeImageCrc(&imageValid);
    // A short answer carries no CRC, and a file without data in the flash window has nothing
    // to compare: neither may pass as verified.
    const bool hasCrc = answer.response.dataLength >= 2;
    verified = imageValid && hasCrc && m_deviceCrc == m_imageCrc;
    m_verified = verified;
    if (!verified)
        m_status = "verify-failed";
    m_output.Log(verified ? LogText::VerifyOk : LogText::VerifyFailed, !verified);
    if (!imageValid)
        Problem("hex file '" + m_options.hexFile +
                "' places no data in the flash window 0x9D000000-0x9D4FFFFF: nothing to verify");
    else if (!hasCrc)
        Problem("the verify answer carried no CRC");
    return verified ? EXIT_OK : EXIT_FAILED;
}

int CFlashRunner::StepRun()
{
    m_engine.PrepareCommand(CMD_RUN, 1, 10);
    m_output.Log(LogText::RunIssued);
    // The run command has no answer: wait only until the worker has sent it once.
    const auto deadline = Clock::now() + ReportBound(1, 10);
    for (;;)
    {
        const CLoaderEngine::Snapshot snapshot = m_engine.GetSnapshot();
        if (snapshot.command == CMD_RUN && snapshot.attemptsLeft == 0)
            return EXIT_OK;
        if (StopSignalled())
        {
            Problem("run: interrupted");
            m_status = "interrupted";
            return EXIT_INTERRUPTED;
        }
        if (Clock::now() > deadline)
        {
            Problem("run: the command could not be sent");
            m_status = "failed";
            return EXIT_FAILED;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
}

int CFlashRunner::Run()
{
    InstallStopSignals();
    int exitCode = EXIT_OK;
    if (!LoadFile(exitCode))
        return Finish(exitCode, "bad-input");
    if (!OpenLink(exitCode))
        return Finish(exitCode, exitCode == EXIT_LINK_FAILED ? "link" : "bad-input");
    if (m_options.trace)
        m_engine.SetTraceHook([this](TraceDirection direction, const uint8_t* bytes, size_t length)
                              { m_output.Trace(direction, bytes, length); });
    m_engine.StartWorker(&m_queue);

    exitCode = StepVersion();
    if (exitCode != EXIT_OK)
        return Finish(exitCode, m_status);

    bool verified = false;
    switch (m_options.command)
    {
    case FlashCommand::Version:
        break;
    case FlashCommand::Erase:
        exitCode = StepErase();
        break;
    case FlashCommand::Program:
        exitCode = StepProgram(5000);
        // An answer acknowledges a chunk by its code alone, so a duplicated answer can cover a
        // chunk the device never got: only a verify proves what was programmed.
        if (exitCode == EXIT_OK && !m_options.noVerify)
            exitCode = StepVerify(verified);
        else if (exitCode == EXIT_OK)
            m_output.Log("Verification skipped (--no-verify)");
        break;
    case FlashCommand::Verify:
        exitCode = StepVerify(verified);
        break;
    case FlashCommand::Run:
        exitCode = StepRun();
        break;
    case FlashCommand::Flash:
        exitCode = StepErase();
        if (exitCode == EXIT_OK)
            exitCode = StepProgram(500);
        if (exitCode == EXIT_OK)
        {
            exitCode = StepVerify(verified);
            // Starting an application that did not verify is the operator's explicit choice.
            if (exitCode == EXIT_OK || (exitCode == EXIT_FAILED && m_verified && m_options.runAnyway))
            {
                const int runExit = StepRun();
                if (runExit != EXIT_OK)
                    exitCode = runExit;
            }
        }
        break;
    case FlashCommand::List:
    case FlashCommand::Info:
        break;
    }
    return Finish(exitCode, exitCode == EXIT_OK ? "ok" : m_status);
}
