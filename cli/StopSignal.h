#pragma once

// SIGINT, SIGTERM and SIGHUP (Windows: Ctrl-C, Ctrl-Break and a closed console) only raise a
// flag; the waiting loops poll it and wind down in order.
// Call before the first worker thread starts.
void InstallStopSignals();
bool StopSignalled();
// Those stops as the help names them: "SIGINT, SIGTERM, SIGHUP", "Ctrl-C, Ctrl-Break, ...".
const char* StopSignalNames();
