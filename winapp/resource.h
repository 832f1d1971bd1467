#pragma once
// The identifiers of the window's own resources, shared by the resource script and the C++
// code. The controls' identifiers are the dialog logic's (ControlIds.h), included here so that
// both windows know them from one list. Plain definitions: the resource compiler reads them too.
#include "dialog/ControlIds.h"

#define IDD_ABOUT 100
#define IDS_ABOUT_ITEM 101
#define IDI_MAIN 128

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
