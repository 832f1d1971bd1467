#pragma once
// Winsock is started once for the process (by the first link or look-up that needs it) and
// left to the system at its end. False when it cannot start.
bool WinsockStarted();
