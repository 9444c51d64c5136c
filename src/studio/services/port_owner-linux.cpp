// The listener of a port from /proc, in place of lsof and ps.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <vector>

#include "studio/core/fs.h"
#include "studio/core/strings.h"
#include "studio/services/port.h"

namespace studio::on_linux {
namespace {

constexpr std::string_view kListen = "0A";  // TCP_LISTEN in /proc/net/tcp

// Socket inodes of the sockets listening on the port, on any local address.
std::set<std::string> listeningInodes(int port) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto text = ReadFile(table);
        // A table that cannot be read is passed over, so a system without IPv6 still gets its IPv4
        // listeners.
        if (!text) continue;
        bool header = true;
        for (auto& line : Split(*text, '\n')) {
            if (header) {
                header = false;
                continue;
            }
            std::vector<std::string> f;
            // Columns are padded with blanks; dropping the empty pieces keeps the indices fixed: 1
            // is the local address, 3 the state, 9 the inode.
            for (auto& w : Split(line, ' '))
                if (!w.empty()) f.push_back(w);
            if (f.size() < 10 || f[3] != kListen) continue;
            auto colon = f[1].rfind(':');
            if (colon == std::string::npos) continue;
            unsigned p = 0;
            // The port is the hexadecimal part after the last colon: "0100007F:1FFC" gives 0x1FFC,
            // which is 8188.
            auto hex = std::string_view(f[1]).substr(colon + 1);
            if (std::from_chars(hex.data(), hex.data() + hex.size(), p, 16).ec != std::errc{}) continue;
            if (static_cast<int>(p) == port && f[9] != "0") inodes.insert(f[9]);
        }
    }
    return inodes;
}

std::vector<pid_t> processIDs() {
    std::vector<pid_t> pids;
    DIR* d = ::opendir("/proc");
    if (!d) return pids;
    while (dirent* e = ::readdir(d)) {
        pid_t pid = 0;
        std::string_view name = e->d_name;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name has to be a number, which leaves out entries such as "self" and "net".
        if (ec == std::errc{} && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
    }
    ::closedir(d);
    // readdir promises no order; sorting makes the lowest matching process ID win each time.
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool holdsSocket(pid_t pid, const std::set<std::string>& inodes) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;  // another user's process, or gone
    bool found = false;
    char target[128];
    while (!found) {
        dirent* e = ::readdir(d);
        if (!e) break;
        if (e->d_name[0] == '.') continue;
        // readlinkat writes no terminating NUL, so the link's length comes from n.
        ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        std::string_view link(target, static_cast<size_t>(n));
        if (!link.starts_with("socket:[") || !link.ends_with("]")) continue;
        // "socket:[48213]" has 14 characters: 8 are skipped and 14 - 9 = 5 are kept, giving
        // "48213".
        found = inodes.contains(std::string(link.substr(8, link.size() - 9)));
    }
    ::closedir(d);
    return found;
}

// The arguments separated by blanks, as ps shows them.
std::string commandLine(pid_t pid) {
    auto raw = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (!raw) return {};
    std::string s = *raw;
    std::replace(s.begin(), s.end(), '\0', ' ');
    return s;
}

}  // namespace

pid_t PidOnPort(int port) {
    auto inodes = listeningInodes(port);
    if (inodes.empty()) return 0;
    // Several processes can hold the same socket, for instance after a fork, so a holder without
    // "main.py" does not end the search. Command lines are read for holders only.
    for (pid_t pid : processIDs())
        if (holdsSocket(pid, inodes) && commandLine(pid).find("main.py") != std::string::npos) return pid;
    return 0;
}

}  // namespace studio::on_linux
