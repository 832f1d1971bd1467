// What the window's tests share: a seam that answers every modal box, the window's controls
// found by their object names, readings of the buttons and the log, and a rig that owns the
// window, the simulator and the temporary files of one test.
#pragma once
#include "app/ModalSeam.h"
#include "app/ZentrelDlg.h"
#include "common/Commands.h"
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"
#include "protocol/FailureLines.h"
#include "protocol/Frame.h"
#include "protocol/LoaderSink.h"
#include "support/LoaderAnswer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

struct ShownBox
{
    QString text;
    QString caption;
    QMessageBox::Icon icon;
    bool owned;
};

class CFakeSeam : public CModalSeam
{
public:
    bool Ask(QWidget*, const QString& text, const QString& caption) override
    {
        asked << caption + QLatin1Char('|') + text;
        return answer;
    }
    void Show(QWidget* owner, const QString& text, const QString& caption, QMessageBox::Icon icon) override
    {
        shown.push_back({text, caption, icon, owner != nullptr});
    }
    QString GetOpenFileName(QWidget*, const QString& filter, const QString& folder) override
    {
        filters << filter;
        folders << folder;
        return nextFile;
    }
    void RunAbout(QWidget*) override { ++aboutRuns; }

    bool answer = false;
    QStringList asked;
    std::vector<ShownBox> shown;
    QStringList filters;
    QStringList folders;
    QString nextFile;
    int aboutRuns = 0;
};

// One control of the window by its object name; a missing one ends the test run at once.
template <typename T> T* FindControl(const CZentrelDlg& dlg, const char* name)
{
    T* control = dlg.findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr)
    {
        qFatal("the window has no %s of the expected type", name);
    }
    return control;
}

// The window's controls, each found by the object name the window gives it.
struct CDlgControls
{
    explicit CDlgControls(const CZentrelDlg& dlg)
        : programButton(FindControl<QPushButton>(dlg, "IDC_PROGRAM")),
          loadHexButton(FindControl<QPushButton>(dlg, "IDC_LOAD_HEX")),
          eraseButton(FindControl<QPushButton>(dlg, "IDC_ERASE")),
          verifyButton(FindControl<QPushButton>(dlg, "IDC_VERIFY")),
          runAppButton(FindControl<QPushButton>(dlg, "IDC_RUN_APP")),
          connectButton(FindControl<QPushButton>(dlg, "IDC_CONNECT")),
          eraseProgVerifyButton(FindControl<QPushButton>(dlg, "IDC_ERASE_PROG_VERIFY")),
          bootVerButton(FindControl<QPushButton>(dlg, "IDC_BOOT_VER")),
          progressBar(FindControl<QProgressBar>(dlg, "IDC_PROGRESS")),
          consoleEdit(FindControl<QPlainTextEdit>(dlg, "IDC_CONSOLE")),
          comPortCombo(FindControl<QComboBox>(dlg, "IDC_COM_PORT")),
          baudRateCombo(FindControl<QComboBox>(dlg, "IDC_BAUD_RATE")),
          vidEdit(FindControl<QLineEdit>(dlg, "IDC_VID")), pidEdit(FindControl<QLineEdit>(dlg, "IDC_PID")),
          ipAddressCtrl(FindControl<QLineEdit>(dlg, "IDC_IP_ADDRESS")),
          udpPortEdit(FindControl<QLineEdit>(dlg, "IDC_UDP_PORT")),
          serialEnableButton(FindControl<QCheckBox>(dlg, "IDC_SERIAL_ENABLE")),
          usbEnableButton(FindControl<QCheckBox>(dlg, "IDC_USB_ENABLE")),
          ethEnableButton(FindControl<QCheckBox>(dlg, "IDC_ETH_ENABLE"))
    {
    }

    QPushButton* programButton;
    QPushButton* loadHexButton;
    QPushButton* eraseButton;
    QPushButton* verifyButton;
    QPushButton* runAppButton;
    QPushButton* connectButton;
    QPushButton* eraseProgVerifyButton;
    QPushButton* bootVerButton;
    QProgressBar* progressBar;
    QPlainTextEdit* consoleEdit;
    QComboBox* comPortCombo;
    QComboBox* baudRateCombo;
    QLineEdit* vidEdit;
    QLineEdit* pidEdit;
    QLineEdit* ipAddressCtrl;
    QLineEdit* udpPortEdit;
    QCheckBox* serialEnableButton;
    QCheckBox* usbEnableButton;
    QCheckBox* ethEnableButton;
};

// The enabled buttons, in the order of the saved-buttons bits.
inline QString EnabledButtons(const CZentrelDlg& dlg)
{
    const CDlgControls ui(dlg);
    const std::pair<QPushButton*, const char*> buttons[] = {
        {ui.programButton, "Program"},     {ui.loadHexButton, "LoadHex"}, {ui.eraseButton, "Erase"},
        {ui.verifyButton, "Verify"},       {ui.runAppButton, "RunApp"},   {ui.connectButton, "Connect"},
        {ui.eraseProgVerifyButton, "EPV"}, {ui.bootVerButton, "BootVer"},
    };
    QStringList on;
    for (const auto& [button, name] : buttons)
    {
        if (button->isEnabled())
        {
            on << QString::fromLatin1(name);
        }
    }
    return on.join(QLatin1Char(' '));
}
inline const QString kAllEight = QStringLiteral("Program LoadHex Erase Verify RunApp Connect EPV BootVer");

inline QStringList LogLines(const CZentrelDlg& dlg)
{
    QString text = QString::fromLocal8Bit(dlg.Logic().ConsoleText().c_str());
    if (text.endsWith(QLatin1Char('\n')))
    {
        text.chop(1);
    }
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// A version request to the simulator from a socket of the test's own. The simulator takes one
// request at a time and sends its answer before it reads the next, so an answer to this one
// means every request that reached it earlier has been answered.
class CSimProbe
{
public:
    CSimProbe() : m_socket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~CSimProbe()
    {
        if (m_socket >= 0)
        {
            close(m_socket);
        }
    }
    CSimProbe(const CSimProbe&) = delete;
    CSimProbe& operator=(const CSimProbe&) = delete;

    bool Send(uint16_t port)
    {
        uint8_t payload[8] = {CMD_GET_VERSION};
        uint8_t frame[32];
        const uint16_t length = EncodeFrame(payload, sizeof payload, 1, frame, sizeof frame);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_socket >= 0 && length > 0 &&
               sendto(m_socket, frame, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                   length;
    }

    // Never waits. Stays true once an answer has come, as QTRY_VERIFY asks twice.
    bool Answered()
    {
        uint8_t buffer[64];
        m_answered = m_answered || recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
        return m_answered;
    }

private:
    int m_socket;
    bool m_answered = false;
};

// The simulator's requests in the order it took them, each by its step's name ("erase"),
// answered or not.
QStringList SimRequests(const std::string& requestLog)
{
    QStringList requests;
    std::ifstream log(requestLog);
    for (std::string line; std::getline(log, line);)
    {
        const QString text = QString::fromStdString(line);
        const qsizetype number = text.indexOf(QStringLiteral("] #"));
        if (number >= 0)
        {
            const QString request = text.mid(text.indexOf(QLatin1Char(' '), number + 3) + 1);
            static const QRegularExpression unanswered(QStringLiteral("^request code (\\d+) "));
            const QRegularExpressionMatch code = unanswered.match(request);
            requests << (code.hasMatch() ? QString::fromLatin1(StepName(StepOfCommand(
                                               static_cast<uint8_t>(code.captured(1).toUInt()))))
                                         : request.section(QLatin1Char(':'), 0, 0));
        }
    }
    return requests;
}

// The window, its seam, the simulator and the temporary files of one test; a test class
// derives from it next to QObject and calls Reset() from its cleanup().
class CDialogRig
{
protected:
    std::unique_ptr<CFakeSeam> m_seam;
    std::unique_ptr<CZentrelDlg> m_dlg;
    std::unique_ptr<CSimProcess> m_sim;
    std::vector<std::string> m_tempFiles;

    CZentrelDlg& MakeDialog(const ZentrelOptions& options = {})
    {
        m_seam = std::make_unique<CFakeSeam>();
        m_dlg = std::make_unique<CZentrelDlg>(*m_seam, options);
        return *m_dlg;
    }

    // A window that shows the serial and Ethernet settings beside the USB ones.
    CZentrelDlg& MakeDialogWithAllLinks()
    {
        ZentrelOptions options;
        options.allLinks = true;
        return MakeDialog(options);
    }

    // A window with all links whose Ethernet link is pointed at a simulator started with
    // `extraArgs`.
    CZentrelDlg& MakeDialogOnSimulator(const std::vector<std::string>& extraArgs = {})
    {
        CZentrelDlg& dlg = MakeDialogWithAllLinks();
        UseSimulatorOverUdp(dlg, extraArgs);
        return dlg;
    }

    // Clicks Connect and waits until the device's version answer has connected the window.
    static void ConnectToDevice(CZentrelDlg& dlg)
    {
        QTest::mouseClick(CDlgControls(dlg).connectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.Logic().IsConnected(), 10000);
    }

    // A firmware file of `bytes` sample bytes at the start of program flash.
    std::string TempFirmware(size_t bytes)
    {
        const std::vector<uint8_t> data = MakeSampleFirmware(bytes, 12345);
        const std::string path = MakeTempPath("gui-firmware") + ".hex";
        m_tempFiles.push_back(path);
        std::ofstream(path, std::ios::binary) << WriteIntelHex(data.data(), data.size(), 0x1D000000);
        return path;
    }

    // Starts the simulator on a free loopback port and points the dialog's Ethernet link at it.
    // With a `requestLog` path the simulator writes a line per request there.
    void UseSimulatorOverUdp(CZentrelDlg& dlg, const std::vector<std::string>& extraArgs = {},
                             const std::string& requestLog = {})
    {
        std::vector<std::string> args = {"--udp", "127.0.0.1:0"};
        if (requestLog.empty())
        {
            args.push_back("--quiet");
        }
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        m_sim = std::make_unique<CSimProcess>();
        QVERIFY(m_sim->Start(args, requestLog));
        QVERIFY(m_sim->UdpPort() != 0);
        const CDlgControls ui(dlg);
        dlg.show();
        QTest::mouseClick(ui.ethEnableButton, Qt::LeftButton);
        QCOMPARE(dlg.Logic().SelectedLink(), LINK_UDP);
        QVERIFY(ui.ipAddressCtrl->isEnabled());
        ui.ipAddressCtrl->setText(QStringLiteral("127.0.0.1"));
        ui.udpPortEdit->setText(QString::number(m_sim->UdpPort()));
    }

    void Reset()
    {
        m_dlg.reset();
        m_sim.reset();
        m_seam.reset();
        for (const std::string& path : m_tempFiles)
        {
            std::remove(path.c_str());
        }
        m_tempFiles.clear();
    }
};
