#pragma once
// The TCP transport: the studio's handler on 127.0.0.1, on the first free port of 40.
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

// Tries firstPort .. firstPort+39 and serves on the first that binds, in the background; the
// returned object stops and joins the server when destroyed. Fails with the last bind error.
Result<std::unique_ptr<TcpServer>> Serve(const HandlerFactory& makeHandler, int firstPort);

}  // namespace studio::http
