#pragma once
// Test support shared by the subsystems' tests: a private home folder, the studio's handler on a
// real loopback port, and a small HTTP client (libcurl) to talk to it.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "studio/http/server.h"

namespace studio::testing {

// Points HOME, XDG_CONFIG_HOME and XDG_STATE_HOME at a fresh temporary folder for the lifetime of
// the object and removes it afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::filesystem::path& Path() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::string>> saved_;  // name, old value ("\0" = unset)
};

// A handler served over TCP on 127.0.0.1, on a port near `firstPort` (0 picks one per process).
class TestServer {
public:
    explicit TestServer(const http::HandlerFactory& make, int firstPort = 0);
    int Port() const { return server_->Port(); }
    std::string Url(std::string_view path) const;  // "http://127.0.0.1:<port>" + path

private:
    std::unique_ptr<http::TcpServer> server_;
};

// Holds a listening socket on 127.0.0.1:port, as another program would, until destroyed.
class HeldPort {
public:
    explicit HeldPort(int port);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool Ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

struct Reply {
    long status = 0;  // 0 when the transfer failed
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string error;  // libcurl's message when status is 0
    std::string Header(std::string_view name) const;  // first value, names without case
};

struct Call {
    std::string method = "GET";
    std::string url;
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    bool studioHeader = true;          // sends "X-Studio: 1" on methods other than GET and HEAD
    long timeoutSeconds = 30;
};

Reply Send(const Call& call);
inline Reply Get(const std::string& url) { return Send({.method = "GET", .url = url}); }
Reply SendJSON(std::string_view method, const std::string& url, std::string body);

}  // namespace studio::testing
