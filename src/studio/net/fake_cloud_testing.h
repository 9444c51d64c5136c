#pragma once
// Tests only: the fake cloud services of tests/fakes/cloud/fake_cloud.py, started once per test
// program over TLS with a certificate of its own. Starting it points SSL_CERT_FILE at that
// certificate and the ElevenLabs and Replicate base addresses at the fake, so production code
// reaches it exactly as it reaches the real services.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/net/http_client.h"
#include "studio/testing/testing.h"

namespace studio::testing {

class FakeCloud {
  public:
    // The fake's keys for the three services.
    static constexpr const char* kElevenKey = "el-test-0123456789";
    static constexpr const char* kOpenAIKey = "sk-test-0123456789abcdef";
    static constexpr const char* kReplicateKey = "r8_test0123456789";

    static FakeCloud& Get() {
        static FakeCloud fake;
        return fake;
    }

    std::string Url(std::string_view path) const { return base_ + std::string(path); }
    std::string OpenaiBase() const { return Url("/openai/v1"); }
    const std::filesystem::path& Dir() const { return dir_; }

    // Forgets requests, predictions and control.
    void Reset() { Post("/_reset", "{}"); }
    // Merges the object into the fake's control, e.g. {"replicate": {"mode": "fail"}}.
    void Control(const json::Value& v) { Post("/_control", v.Dump()); }
    // Recorded requests of one service ("elevenlabs", "openai", "replicate", "files", "_echo")
    // or of all when empty, oldest first; events of the fake itself have "kind" "event".
    json::Array Requests(std::string_view service = {}) const {
        auto rep = net::Send({.url = Url("/_requests")});
        if (!rep || rep->status != 200) throw std::runtime_error("fake cloud: cannot read requests");
        auto all = json::Parse(rep->body);
        if (!all) throw std::runtime_error("fake cloud: requests unreadable");
        json::Array out;
        for (auto& r : all->Items())
            if (service.empty() || r["service"].Str() == service) out.push_back(r);
        return out;
    }

    ~FakeCloud() {
        if (proc_.Pid() > 0) {
            proc_.Signal(SIGTERM);
            (void)proc_.Wait();
        }
    }

  private:
    FakeCloud() {
        auto script = std::filesystem::path(ORVALIS_SOURCE_DIR) / "tests/fakes/cloud/fake_cloud.py";
        auto portFile = dir_ / "port";
        auto p = Spawn({.program = "python3",
                        .args = {script.string(), "--port-file", portFile.string(), "--tls-dir", dir_.string(),
                                 "--record", (dir_ / "requests.jsonl").string(), "--exit-on-eof"}},
                       // Its standard input stays open as long as this process lives, so the fake
                       // ends with a test program that crashed before its destructors ran.
                       {.in = Stream::Pipe, .err = Stream::Inherit});
        if (!p) throw std::runtime_error("fake cloud: " + p.error().text);
        proc_ = std::move(*p);
        WaitFor([&] { return std::filesystem::exists(portFile); }, std::chrono::seconds(10),
                std::chrono::milliseconds(50));
        auto port = ReadFile(portFile);
        if (!port) throw std::runtime_error("fake cloud did not start");
        base_ = "https://127.0.0.1:" + std::string(TrimSpace(*port));
        setenv("SSL_CERT_FILE", (dir_ / "cert.pem").c_str(), 1);
        setenv("ORVALIS_ELEVENLABS_BASE_URL", Url("/elevenlabs").c_str(), 1);
        setenv("ORVALIS_REPLICATE_BASE_URL", Url("/replicate").c_str(), 1);
    }

    void Post(std::string_view path, std::string body) {
        auto rep = net::Send({.method = "POST",
                              .url = Url(path),
                              .headers = {{"Content-Type", "application/json"}},
                              .body = std::move(body)});
        if (!rep || rep->status != 200) throw std::runtime_error("fake cloud: control failed");
    }

    Sandbox box_{"orvalis-fake-cloud"};
    const std::filesystem::path dir_ = box_.Path();
    std::string base_;
    Process proc_;
};

}  // namespace studio::testing
