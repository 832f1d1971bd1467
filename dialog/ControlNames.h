#pragma once
// What the keyboard and a screen reader meet in both windows: the names of the controls whose
// captions do not say what they are (three check boxes say "Enable"), each field's label, and
// the tab order, which follows the layout.
#include "dialog/ControlIds.h"

struct ControlName
{
    int id;
    const char* name;
};

inline constexpr ControlName kControlNames[] = {
    {IDC_COM_PORT, "Serial port"},
    {IDC_BAUD_RATE, "Baud rate"},
    {IDC_SERIAL_ENABLE, "Enable the serial port link"},
    {IDC_VID, "USB vendor id"},
    {IDC_PID, "USB product id"},
    {IDC_USB_ENABLE, "Enable the USB link"},
    {IDC_IP_ADDRESS, "IP address"},
    {IDC_UDP_PORT, "UDP port"},
    {IDC_ETH_ENABLE, "Enable the Ethernet link"},
    {IDC_PROGRESS, "Progress"},
    {IDC_CONSOLE, "Log"},
};

struct FieldLabel
{
    int label;
    int field;
};

inline constexpr FieldLabel kFieldLabels[] = {
    {IDC_COM_LABEL, IDC_COM_PORT}, {IDC_BAUD_LABEL, IDC_BAUD_RATE}, {IDC_VID_LABEL, IDC_VID},
    {IDC_PID_LABEL, IDC_PID},      {IDC_IP_LABEL, IDC_IP_ADDRESS},  {IDC_PORT_LABEL, IDC_UDP_PORT},
};

// Left to right, top to bottom: the link settings group by group, then the buttons row by row,
// the log last.
inline constexpr int kTabOrder[] = {
    IDC_COM_PORT,          IDC_BAUD_RATE,  IDC_SERIAL_ENABLE, IDC_VID,        IDC_PID,
    IDC_USB_ENABLE,        IDC_IP_ADDRESS, IDC_UDP_PORT,      IDC_ETH_ENABLE, IDC_BOOT_VER,
    IDC_LOAD_HEX,          IDC_ERASE,      IDC_PROGRAM,       IDC_VERIFY,     IDC_RUN_APP,
    IDC_ERASE_PROG_VERIFY, IDC_CONNECT,    IDC_CONSOLE,
};
