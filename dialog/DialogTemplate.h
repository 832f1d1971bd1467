#pragma once
// The main window's controls as its dialog template lays them out: kind, identifier, caption,
// position and size in dialog units, in template order. A view that builds its controls itself
// (the web page) builds them from this; the settings of every link start hidden.
#include "dialog/ControlIds.h"

enum class ControlKind
{
    Button,
    Edit,
    Combo,
    Check,
    Group,
    Label,
    Progress,
    Log,
    IpAddress,
};

struct TemplateControl
{
    ControlKind kind;
    int id; // 0: a frame no code names
    const char* caption;
    int x, y, width, height;
};

// The dialog's size in dialog units.
inline constexpr int TEMPLATE_WIDTH = 408;
inline constexpr int TEMPLATE_HEIGHT = 190;

inline constexpr TemplateControl kMainTemplate[] = {
    {ControlKind::Button, IDC_LOAD_HEX, "Load Hex File", 273, 11, 60, 14},
    {ControlKind::Button, IDC_PROGRAM, "Program", 209, 29, 58, 14},
    {ControlKind::Button, IDC_VERIFY, "Verify", 273, 29, 60, 14},
    {ControlKind::Button, IDC_ERASE, "Erase", 339, 11, 60, 14},
    {ControlKind::Button, IDC_RUN_APP, "Run Application", 339, 29, 60, 14},
    {ControlKind::Progress, IDC_PROGRESS, "", 209, 66, 192, 8},
    {ControlKind::Log, IDC_CONSOLE, "", 209, 77, 192, 106},
    {ControlKind::Combo, IDC_COM_PORT, "", 23, 35, 54, 59},
    {ControlKind::Combo, IDC_BAUD_RATE, "", 86, 35, 54, 59},
    {ControlKind::Group, IDC_COMM_GROUP, "Communication Settings", 7, 7, 192, 176},
    {ControlKind::Label, IDC_BAUD_LABEL, "Baud Rate", 85, 25, 34, 8},
    {ControlKind::Button, IDC_CONNECT, "Connect", 339, 46, 60, 14},
    {ControlKind::Button, IDC_ERASE_PROG_VERIFY, "Erase-Program-Verify", 209, 46, 124, 14},
    {ControlKind::Button, IDC_BOOT_VER, "Bootloader Ver", 209, 11, 58, 14},
    {ControlKind::Group, IDC_SERIAL_GROUP, "Serial Port", 15, 16, 175, 38},
    {ControlKind::Label, IDC_COM_LABEL, "Com Port", 23, 26, 30, 8},
    {ControlKind::Group, 0, "USB", 15, 57, 175, 40},
    {ControlKind::Edit, IDC_VID, "", 26, 78, 50, 14},
    {ControlKind::Edit, IDC_PID, "", 85, 78, 53, 14},
    {ControlKind::Label, IDC_VID_LABEL, "VID", 25, 67, 12, 8},
    {ControlKind::Label, IDC_PID_LABEL, "PID", 85, 67, 12, 8},
    {ControlKind::Check, IDC_SERIAL_ENABLE, "Enable", 149, 38, 37, 10},
    {ControlKind::Check, IDC_USB_ENABLE, "Enable", 149, 83, 37, 10},
    {ControlKind::Group, IDC_ETH_GROUP, "Ethernet", 15, 102, 176, 66},
    {ControlKind::IpAddress, IDC_IP_ADDRESS, "", 25, 123, 113, 15},
    {ControlKind::Label, IDC_IP_LABEL, "IP Address", 25, 114, 36, 8},
    {ControlKind::Check, IDC_ETH_ENABLE, "Enable", 150, 155, 37, 10},
    {ControlKind::Edit, IDC_UDP_PORT, "", 25, 150, 68, 14},
    {ControlKind::Label, IDC_PORT_LABEL, "UDP Port", 25, 140, 30, 8},
};

// The identifier's name in the template ("IDC_LOAD_HEX"); nullptr for one it has not.
constexpr const char* ControlIdName(int id)
{
    switch (id)
    {
    case IDC_LOAD_HEX:
        return "IDC_LOAD_HEX";
    case IDC_PROGRAM:
        return "IDC_PROGRAM";
    case IDC_VERIFY:
        return "IDC_VERIFY";
    case IDC_ERASE:
        return "IDC_ERASE";
    case IDC_RUN_APP:
        return "IDC_RUN_APP";
    case IDC_PROGRESS:
        return "IDC_PROGRESS";
    case IDC_CONSOLE:
        return "IDC_CONSOLE";
    case IDC_COM_PORT:
        return "IDC_COM_PORT";
    case IDC_BAUD_RATE:
        return "IDC_BAUD_RATE";
    case IDC_COMM_GROUP:
        return "IDC_COMM_GROUP";
    case IDC_BAUD_LABEL:
        return "IDC_BAUD_LABEL";
    case IDC_CONNECT:
        return "IDC_CONNECT";
    case IDC_COM_LABEL:
        return "IDC_COM_LABEL";
    case IDC_ERASE_PROG_VERIFY:
        return "IDC_ERASE_PROG_VERIFY";
    case IDC_BOOT_VER:
        return "IDC_BOOT_VER";
    case IDC_VID:
        return "IDC_VID";
    case IDC_PID:
        return "IDC_PID";
    case IDC_SERIAL_ENABLE:
        return "IDC_SERIAL_ENABLE";
    case IDC_USB_ENABLE:
        return "IDC_USB_ENABLE";
    case IDC_IP_ADDRESS:
        return "IDC_IP_ADDRESS";
    case IDC_ETH_ENABLE:
        return "IDC_ETH_ENABLE";
    case IDC_UDP_PORT:
        return "IDC_UDP_PORT";
    case IDC_SERIAL_GROUP:
        return "IDC_SERIAL_GROUP";
    case IDC_ETH_GROUP:
        return "IDC_ETH_GROUP";
    case IDC_IP_LABEL:
        return "IDC_IP_LABEL";
    case IDC_PORT_LABEL:
        return "IDC_PORT_LABEL";
    case IDC_VID_LABEL:
        return "IDC_VID_LABEL";
    case IDC_PID_LABEL:
        return "IDC_PID_LABEL";
    default:
        return nullptr;
    }
}
