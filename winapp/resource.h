#pragma once
// The identifiers of the window's resources and controls, shared by the resource script and
// the C++ code. Plain definitions: the resource compiler reads them too.

#define IDD_ABOUT 100
#define IDS_ABOUT_ITEM 101
#define IDD_MAIN 102
#define IDI_MAIN 128

// The About entry of the system menu: a system command id, so its low four bits stay clear.
#define ID_SYS_ABOUT 0x0010

#define IDC_LOAD_HEX 1000
#define IDC_PROGRAM 1001
#define IDC_VERIFY 1002
#define IDC_ERASE 1003
#define IDC_RUN_APP 1004
#define IDC_PROGRESS 1005
#define IDC_CONSOLE 1006
#define IDC_COM_PORT 1007
#define IDC_BAUD_RATE 1008
#define IDC_COMM_GROUP 1009
#define IDC_BAUD_LABEL 1011
#define IDC_CONNECT 1012
#define IDC_COM_LABEL 1015
#define IDC_ERASE_PROG_VERIFY 1016
#define IDC_BOOT_VER 1017
#define IDC_VID 1019
#define IDC_PID 1020
#define IDC_SERIAL_ENABLE 1022
#define IDC_USB_ENABLE 1023
#define IDC_IP_ADDRESS 1025
#define IDC_ETH_ENABLE 1026
#define IDC_UDP_PORT 1027

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
