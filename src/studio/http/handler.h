#pragma once
// The one HTTP handler of the studio: host allow-list, the "X-Studio" rule for state-changing
// requests, security headers, fault recovery, routing, and the embedded interface as fallback.
// Transports (TCP server, desktop web view) hand it requests; it needs no socket.
#include <string>
#include <vector>

#include "studio/http/request.h"
#include "studio/http/router.h"
#include "studio/http/static_files.h"

namespace studio::http {

// The host under which the desktop web view addresses the studio ("orvalis://orvalis/…"), and the
// same name under ".localhost".
inline constexpr std::string_view kShellHost = "orvalis";
inline constexpr std::string_view kShellHostLocal = "orvalis.localhost";

class Handler {
  public:
    // `port` 0 admits only the shell's host names.
    Handler(Router router, const FileTree& tree, int port);
    Handler(const Handler&) = delete;  // its interface route points back at it
    Handler& operator=(const Handler&) = delete;
    void Serve(Request& req, Response& res) const;
    // Whether Serve answers such a request from memory without waiting on anything (the
    // interface's files), so that a transport may answer it on a thread that must not block.
    bool AnswersAtOnce(std::string_view method, std::string_view rawPath) const;

  private:
    void ServeInterface(const Request& req, Response& res) const;
    Router router_;
    const FileTree& tree_;
    std::vector<std::string> hosts_;
};

}  // namespace studio::http
