#pragma once
// Tests only: the fake OpenAI-compatible chat server of tests/fakes/llm, installed under a models
// root where the studio looks for mlx_lm.server, so the studio's own start path runs it. It can
// also be started directly on a port, as an outside service ("openai" provider, or a server the
// user started). Its replies follow script.json; it records every request in requests.jsonl and
// checks each against the chat-completions contract ("violation" records).
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/services/comfy_fake_testing.h"
#include "studio/services/port.h"
#include "studio/testing/records.h"

namespace studio::testing {

class FakeLLM {
  public:
    explicit FakeLLM(std::filesystem::path modelsRoot) : dir_(modelsRoot / "llm-env" / "fake") {
        auto script = std::filesystem::path(ORVALIS_SOURCE_DIR) / "tests/fakes/llm/install.sh";
        auto r = RunCapture({.program = "/bin/sh", .args = {script.string(), modelsRoot.string()}}, {}, true);
        if (!r || !r->status.Ok())
            throw std::runtime_error("fake LLM install failed: " + (r ? r->out : r.error().text));
        // The local provider's readiness asks for the model folder's files.
        for (auto m : {"orchestrator", "other"}) {
            auto folder = modelsRoot / "llm" / m;
            std::filesystem::create_directories(folder);
            for (auto f : {"config.json", "model.safetensors.index.json"})
                (void)WriteFileAtomic(folder / f, "{}", 0644);
        }
    }
    ~FakeLLM() {
        for (auto& p : outside_) {
            p.Signal(SIGKILL);
            (void)p.Wait();
        }
    }

    const std::filesystem::path& Dir() const { return dir_; }

    // The replies to come, in order (see tests/fakes/llm/README.md).
    void Script(const json::Value& steps) const {
        if (!WriteFileAtomic(dir_ / "script.json", steps.Dump(), 0644)) throw std::runtime_error("script");
    }
    // Lets a step held on `name` answer.
    void Release(std::string_view name) const {
        if (!WriteFileAtomic(dir_ / std::string(name), "", 0644)) throw std::runtime_error("release");
    }
    json::Value Remaining() const {
        auto text = ReadFile(dir_ / "script.json");
        auto v = text ? json::Parse(*text) : Result<json::Value>(json::Value::MakeArray());
        return v ? *v : json::Value::MakeArray();
    }
    void Control(const json::Value& knobs) const {
        if (!WriteFileAtomic(dir_ / "control.json", knobs.Dump(), 0644)) throw std::runtime_error("control");
    }

    json::Array Records(std::string_view kind) const { return RecordsOfKind(dir_ / "requests.jsonl", kind); }
    // The chat requests received, oldest first: their "json" bodies and "headers".
    json::Array Chats() const {
        json::Array out;
        for (auto& r : Records("request"))
            if (r["path"].Str() == "/v1/chat/completions") out.push_back(r);
        return out;
    }
    // Every contract violation seen, joined; empty when all requests were sound.
    std::string Violations() const {
        std::string out;
        for (auto& v : Records("violation")) out += v["errors"].Dump() + "\n";
        return out;
    }

    // Runs the server as someone else would, outside the studio, and waits until it listens.
    // `extra` adds flags: --api-key (401 without it), --tls-keyfile/--tls-certfile (https).
    pid_t StartOutside(int port, std::string_view model = "outside", std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {(dir_ / "fake_llm.py").string(), "--model", std::string(model), "--port",
                                         std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        auto p = Spawn({.program = "python3", .args = std::move(args)}, {.newGroup = true});
        if (!p) throw std::runtime_error("outside LLM: " + p.error().text);
        pid_t pid = p->Pid();
        outside_.push_back(std::move(*p));
        for (int i = 0; i < 400 && !PortOpen(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!PortOpen(port)) throw std::runtime_error("outside LLM did not listen");
        return pid;
    }
    bool OutsideAlive(pid_t pid) const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

  private:
    std::filesystem::path dir_;
    std::vector<Process> outside_;
};

}  // namespace studio::testing
