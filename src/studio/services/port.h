#pragma once
// Who is on a loopback port: a quick connect test, and the listening process when it is a Python
// server script ("main.py" in its command line).
#include <sys/types.h>

#include <chrono>
#include <string>

namespace studio {

// True when a TCP connection to 127.0.0.1:port opens within the time (closed at once).
bool PortOpen(int port, std::chrono::milliseconds timeout = std::chrono::milliseconds(300));

// The process listening on the TCP port whose command line contains "main.py"; 0 when none.
pid_t PidOnPort(int port);

namespace on_linux {
// From /proc/net/tcp and tcp6 (listening sockets) and /proc/<pid>/fd and cmdline.
pid_t PidOnPort(int port);
}  // namespace on_linux

namespace on_macos {
// The programs asked; replaced by stubs in tests.
struct PortTools {
    std::string lsof = "/usr/sbin/lsof";
    std::string ps = "/bin/ps";
};
// lsof lists the listeners' process IDs; ps gives each one's command line.
pid_t PidOnPort(int port, const PortTools& tools = {});
}  // namespace on_macos

}  // namespace studio
