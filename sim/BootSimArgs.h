#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/BootSim.h"

enum class SimTransport
{
    Udp,
    Pty,
};

struct SimConfig
{
    SimOptions options;
    SimTransport transport = SimTransport::Udp;
    std::string host = "127.0.0.1"; // numeric IPv4 (a "localhost" argument is stored as this)
    uint16_t port = 6234;           // 0: the system picks a free one
    std::string dumpPath;           // empty: no dump
    bool quiet = false;
};

enum class SimParse
{
    Ok,
    Help,    // print SimUsage() and exit 0
    Version, // print the version and exit 0
    Error,   // print the message and exit 2
};

// A numeric IPv4 address as the sockets take it, "a.b.c.d"; false for anything else.
bool ParseIpv4(const std::string& text, uint8_t (&address)[4]);

// Parses the arguments after the program name. On Error, `error` holds a one-line message.
SimParse ParseSimArgs(const std::vector<std::string>& args, SimConfig& config, std::string& error);
std::string SimUsage(const char* programName);
