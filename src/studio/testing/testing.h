#pragma once
// Test support for the whole tree: a sandbox folder, scoped environment variables, a private
// home, a poll helper, the studio's handler on a real loopback port, and a small HTTP client
// (libcurl) to talk to it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "studio/http/server.h"

namespace studio::testing {

// The studio executable the tests start: ORVALIS_BIN (ctest sets it), else the build's own.
std::string StudioBinary();

// A fresh folder for one test, removed with everything in it afterwards. In memory (/dev/shm,
// when there is one) for tests that sync thousands of writes.
class Sandbox {
  public:
    enum class Place { Disk, Memory };
    explicit Sandbox(std::string_view prefix = "orvalis-test", Place place = Place::Disk);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& Path() const { return dir_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return dir_ / rel; }
    // Writes a file under the folder (parents made) and returns its path.
    std::filesystem::path Write(const std::filesystem::path& rel, std::string_view data = "x") const;

  private:
    std::filesystem::path dir_;
};

// Environment variables set or unset for the object's lifetime; the old values come back after.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    // One variable set, or removed with nullopt.
    ScopedEnv(const std::string& name, const std::optional<std::string>& value) {
        if (value) Set(name, *value);
        else Unset(name);
    }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);

  private:
    void save(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // first value of each name
};

// Points HOME, XDG_CONFIG_HOME and XDG_STATE_HOME at a sandbox and unsets ORVALIS_PROJECTS for
// the lifetime of the object.
class TempHome {
  public:
    TempHome();
    const std::filesystem::path& Path() const { return dir_.Path(); }

  private:
    Sandbox dir_;
    ScopedEnv env_;
};

// Asks `done` every `step` until it holds or `limit` has passed; returns its last answer.
template <class F>
bool WaitFor(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(5),
             std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(step);
    }
    return true;
}

// `count` consecutive loopback ports nobody listens on, below the ephemeral range; returns the
// first. Test programs run side by side (and several checkouts' suites at once on one machine),
// and a server binds its port only later: each port is locked for the life of this process in a
// lock file every test program honours, so that no two programs take the same one.
int FreePorts(int count);
inline int FreePort() { return FreePorts(1); }
// True once something accepts connections on 127.0.0.1:port within the time.
bool WaitForPort(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A handler served over TCP on 127.0.0.1, on `firstPort` or the next free one (0: a FreePort).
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
    std::string error;                                // libcurl's message when status is 0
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
