#pragma once

// SIGINT and SIGTERM only raise a flag; the waiting loops poll it and wind down in order.
void InstallStopSignals();
bool StopSignalled();
