/*
 * Tests whether a loopback port accepts a TCP connection, and hands the search for the process
 * behind a port to the implementation for the platform being built.
 */
#include "studio/services/port.h"

#include "studio/core/fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace studio {

bool PortOpen(int port, std::chrono::milliseconds timeout) {
    if (port <= 0 || port > 65535) return false;
    // Non-blocking, so that connect returns at once and poll bounds the wait.
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock) return false;
    const int fd = sock.Get();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        open = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        do r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        while (r < 0 && errno == EINTR);
        int err = 0;
        socklen_t len = sizeof err;
        // A refused connection ends the poll too, so readiness alone proves nothing: SO_ERROR must
        // be 0 as well. On a timeout poll returns 0 and the port counts as closed.
        open = r == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    return open;
}

pid_t PidOnPort(int port) {
#ifdef __APPLE__
    return on_macos::pidOnPort(port);
#else
    return on_linux::PidOnPort(port);
#endif
}

}  // namespace studio
