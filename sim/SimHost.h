#pragma once
#include "sim/BootSimArgs.h"

// Exit status when the arguments, the dump file or the transport cannot be set up.
constexpr int SIM_EXIT_SETUP = 2;

// Serves the simulated bootloader on the transport `config` names until SIGINT or SIGTERM:
// prints where it listens as the first line of standard output, sends answers at their paced
// times, logs each frame to standard error unless quiet, and writes the dump after each verify
// and at the end. Returns the exit status: 0, 1 after a fatal error, SIM_EXIT_SETUP when the
// dump file cannot be written or the transport could not be set up.
int RunSimHost(const SimConfig& config);
