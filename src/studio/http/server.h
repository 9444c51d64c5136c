#pragma once
// The TCP transport: the studio's handler on 127.0.0.1, on the first free port of 40.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "studio/core/error.h"
#include "studio/http/handler.h"

namespace studio::http {

class TcpServer {
  public:
    virtual ~TcpServer() = default;
    virtual int Port() const = 0;
};

using HandlerFactory = std::function<std::shared_ptr<const Handler>(int port)>;

// What slow or idle clients may hold. A connection waiting for its request's headers costs a
// socket and no thread; one whose body is being read holds a thread until it ends.
struct ServerLimits {
    std::chrono::seconds headerTimeout{10};     // a request's headers complete within this, in total
    std::chrono::seconds bodyIdleTimeout{300};  // a body that moves nothing for this long is dropped
    // Open connections at most. Past it, the connection that has waited longest for its headers
    // makes room for the new one.
    size_t maxConnections = 1024;
};

// Tries firstPort .. firstPort+39 and serves on the first that binds, in the background; the
// returned object stops and joins the server when destroyed. Fails with the last bind error.
Result<std::unique_ptr<TcpServer>> Serve(const HandlerFactory& makeHandler, int firstPort,
                                         const ServerLimits& limits = {});

}  // namespace studio::http
