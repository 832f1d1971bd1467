#pragma once
// The main window's controls by the identifiers of its dialog template. Plain definitions, so
// that a resource script can include this file as well as C++.

#define IDD_MAIN 102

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

// The template leaves these frames and labels without an identifier; they are named here so
// that a run with every link's settings can show them too.
#define IDC_SERIAL_GROUP 1030
#define IDC_ETH_GROUP 1031
#define IDC_IP_LABEL 1032
#define IDC_PORT_LABEL 1033
#define IDC_VID_LABEL 1034
#define IDC_PID_LABEL 1035
