#pragma once
// The --check-layout switch: makes the main window and the About box as the program shows
// them, and reports any shown control whose caption does not fit it.
#include <windows.h>

#include <string>

// 0 when every caption fits, 1 when one does not, 2 when a window could not be made (Wine
// without a display); `report` gets a line per cut caption and a closing line.
int CheckLayout(HINSTANCE instance, std::string& report);
