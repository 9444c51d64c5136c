#pragma once
#include <fmt/format.h>

#include "flags.h"
#include "studio/app/server_info.h"
#include "studio/core/log.h"
#include "studio/http/server.h"

namespace studio::cmd {

inline constexpr const char* kVersion = "0.0.1";

// server.json for this instance, unless a running first studio owns it: then this one says where
// it serves and leaves the file to the first.
inline void ClaimServerInfoOrSay(int port) {
    if (auto other = ClaimServerInfo(port))
        LogLine(fmt::format(
            "another studio (pid {}, port {}) owns server.json; this one serves on port {} and leaves it alone",
            other->pid, other->port, port));
}

inline http::ServerLimits ServerLimitsOf(const Flags& f) {
    return {.headerTimeout = std::chrono::seconds(f.headerTimeout),
            .bodyIdleTimeout = std::chrono::seconds(f.bodyTimeout),
            .maxConnections = static_cast<size_t>(f.maxConnections)};
}

int RunMCP();
int RunBrowser(const Flags& flags);
int RunDesktop(const Flags& flags);

}  // namespace studio::cmd
