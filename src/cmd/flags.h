#pragma once
// Command-line flags: one or two dashes, "-name=value", an integer value also as the next
// argument, a boolean alone meaning true; parsing stops at the first argument that is no flag.
#include <string>
#include <vector>

namespace studio::cmd {

struct Flags {
    bool browser = false;
    int port = 7860;
    bool open = true;
    bool mcp = false;
    // What slow clients may hold (see http::ServerLimits).
    int headerTimeout = 10;  // seconds
    int bodyTimeout = 300;   // seconds
    int maxConnections = 1024;
};

struct ParseOutcome {
    Flags flags;
    int exitCode = -1;    // -1: go on; 0 after -h; 2 after a bad flag
    std::string message;  // for standard error: the problem and the usage
};

ParseOutcome ParseFlags(const std::vector<std::string>& args);
std::string Usage();

}  // namespace studio::cmd
