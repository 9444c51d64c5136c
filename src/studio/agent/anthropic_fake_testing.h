/*
 * Launches a Python server as a child process and drives it over HTTP. The first use starts the
 * script, waits for it to write its port to a file and builds the base address from that number;
 * control posts and record reads then go to this address. One instance serves the whole test
 * program, so tests share the server's state.
 */
#pragma once
// Tests only: the fake Messages API of tests/fakes/anthropic, started once per test program.
// Clients reach it as they would reach the service, through its address (the studio through
// ORVALIS_ANTHROPIC_BASE_URL, Claude Code through ANTHROPIC_BASE_URL).
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/net/http_client.h"
#include "studio/testing/testing.h"

namespace studio::testing {

class FakeAnthropic {
  public:
    // Built on the first call and destroyed at program exit. If the constructor throws, the next
    // call tries again.
    static FakeAnthropic& Get() {
        static FakeAnthropic fake;
        return fake;
    }
    void Reset() { post("/_reset", "{}"); }
    void Script(std::initializer_list<json::Value> steps) {
        post("/_script", json::Value::MakeObject({{"steps", json::Value::MakeArray(steps)}}).Dump());
    }
    void Release(std::string name) { post("/_release", json::Value::MakeObject({{"name", std::move(name)}}).Dump()); }
    // Recorded lines of one kind ("request", "violation", "held"), oldest first.
    std::vector<json::Value> Records(std::string_view kind) const {
        auto rep = net::Send({.url = base_ + "/_requests"});
        if (!rep || rep->status != 200) throw std::runtime_error("fake anthropic: cannot read requests");
        auto all = json::Parse(rep->body);
        std::vector<json::Value> out;
        // A body that does not parse counts as no records, while a failed request throws.
        for (auto& r : all ? all->Items() : json::Array{})
            if (r["kind"].Str() == kind) out.push_back(r);
        return out;
    }
    // One line per violation, and an empty string when there are none, so a test can compare with
    // "".
    std::string Violations() const {
        std::string out;
        for (auto& v : Records("violation")) out += v["errors"].Dump() + "\n";
        return out;
    }
    const std::string& Base() const { return base_; }
    ~FakeAnthropic() {
        if (proc_.Pid() > 0) {
            proc_.Signal(SIGTERM);
            (void)proc_.Wait();
        }
    }

  private:
    FakeAnthropic() {
        auto script = std::filesystem::path(ORVALIS_SOURCE_DIR) / "tests/fakes/anthropic/fake_anthropic.py";
        auto portFile = box_.Path() / "port";
        // Stdin is a pipe because of --exit-on-eof: it closes even when the test program dies
        // without running the destructor.
        auto p =
            Spawn({.program = "python3", .args = {script.string(), "--port-file", portFile.string(), "--exit-on-eof"}},
                  {.in = Stream::Pipe, .err = Stream::Inherit});
        if (!p) throw std::runtime_error("fake anthropic: " + p.error().text);
        proc_ = std::move(*p);
        // The outcome of the wait is not checked here; a port file still absent after ten seconds
        // makes the read below fail.
        WaitFor([&] { return std::filesystem::exists(portFile); }, std::chrono::seconds(10),
                std::chrono::milliseconds(50));
        auto port = ReadFile(portFile);
        if (!port) throw std::runtime_error("fake anthropic did not start");
        base_ = "http://127.0.0.1:" + std::string(TrimSpace(*port));
    }
    void post(std::string_view path, std::string body) {
        auto rep = net::Send({.method = "POST",
                              .url = base_ + std::string(path),
                              .headers = {{"Content-Type", "application/json"}},
                              .body = std::move(body)});
        if (!rep || rep->status != 200) throw std::runtime_error("fake anthropic: control failed");
    }

    // Declared before proc_, so the directory with the port file is destroyed after the process
    // object.
    Sandbox box_{"orvalis-fake-anthropic"};
    std::string base_;
    Process proc_;
};

}  // namespace studio::testing
