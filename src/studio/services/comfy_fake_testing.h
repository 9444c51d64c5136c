#pragma once
// Tests only: the fake ComfyUI of tests/fakes/comfyui, installed under a models root exactly where
// the studio looks for the real server (<models>/comfyui/main.py run by .venv/bin/python), so the
// studio's own start path runs it. Its knobs go in fake_control.json beside it and it records
// every request and event in requests.jsonl there.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "studio/core/fs.h"
#include "studio/testing/records.h"
#include "studio/core/json.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/services/port.h"
#include "studio/testing/testing.h"

namespace studio::testing {

class FakeComfy {
  public:
    explicit FakeComfy(std::filesystem::path modelsRoot) : dir_(modelsRoot / "comfyui") {
        auto script = std::filesystem::path(ORVALIS_SOURCE_DIR) / "tests/fakes/comfyui/install.sh";
        auto r = RunCapture({.program = "/bin/sh", .args = {script.string(), modelsRoot.string()}}, {}, true);
        if (!r || !r->status.Ok())
            throw std::runtime_error("fake ComfyUI install failed: " + (r ? r->out : r.error().text));
    }
    ~FakeComfy() {
        for (auto& p : outside_) {
            p.Signal(SIGKILL);
            (void)p.Wait();
        }
    }

    const std::filesystem::path& Dir() const { return dir_; }

    // Replaces the knobs, e.g. {"outcome": "hang"} (see the fake's DEFAULTS).
    void Control(const json::Value& knobs) const {
        if (!WriteFileAtomic(dir_ / "fake_control.json", knobs.Dump(), 0644)) throw std::runtime_error("control");
    }

    // Recorded lines of one kind ("request", "start", "signal", "free", "interrupt"...), oldest first.
    json::Array Records(std::string_view kind) const { return RecordsOfKind(dir_ / "requests.jsonl", kind); }
    // Recorded requests to one path ("/prompt", "/history/<id>"...); a trailing "*" matches a prefix.
    json::Array Requests(std::string_view path) const {
        json::Array out;
        bool prefix = path.ends_with("*");
        if (prefix) path.remove_suffix(1);
        for (auto& r : Records("request")) {
            const std::string& p = r["path"].Str();
            if (prefix ? p.starts_with(path) : p == path) out.push_back(r);
        }
        return out;
    }

    // Starts the fake as a user would, outside the studio, and waits until it listens. With
    // `asMainPy` false it runs under another script name, like a server the studio must not stop.
    // `extra` adds flags (--tls-keyfile/--tls-certfile serve https, as upstream does).
    pid_t StartOutside(int port, bool asMainPy = true, std::vector<std::string> extra = {}) {
        std::string script = "main.py";
        if (!asMainPy) {
            script = "other_server.py";
            std::filesystem::copy_file(dir_ / "main.py", dir_ / script,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        auto p = Spawn({.program = "python3",
                        .args = withFlags({(dir_ / script).string(), "--port", std::to_string(port)}, extra),
                        .cwd = dir_},
                       {.newGroup = true});
        if (!p) throw std::runtime_error("outside ComfyUI: " + p.error().text);
        pid_t pid = p->Pid();
        outside_.push_back(std::move(*p));
        if (!WaitFor([&] { return PortOpen(port); }, std::chrono::seconds(5), std::chrono::milliseconds(25)))
            throw std::runtime_error("outside ComfyUI did not listen");
        return pid;
    }
    // Starts the fake inside the named network namespace (`ip netns exec`, which execs it: the
    // pid is the server's), listening on `address`, and waits until it says it listens.
    pid_t StartInNamespace(const std::string& netns, const std::string& address, int port,
                           std::vector<std::string> extra = {}) {
        auto p = Spawn({.program = "ip",
                        .args = withFlags({"netns", "exec", netns, "python3", (dir_ / "main.py").string(), "--listen",
                                           address, "--port", std::to_string(port)},
                                          extra),
                        .cwd = dir_},
                       {.newGroup = true});
        if (!p) throw std::runtime_error("ComfyUI in " + netns + ": " + p.error().text);
        pid_t pid = p->Pid();
        outside_.push_back(std::move(*p));
        if (!WaitFor([&] { return !Records("listening").empty() || !OutsideAlive(pid); }, std::chrono::seconds(10),
                     std::chrono::milliseconds(25)) ||
            Records("listening").empty())
            throw std::runtime_error("ComfyUI in " + netns + " did not listen");
        return pid;
    }
    // True while the outside server with that pid has not exited (left unreaped either way).
    bool OutsideAlive(pid_t pid) const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

  private:
    static std::vector<std::string> withFlags(std::vector<std::string> args, const std::vector<std::string>& extra) {
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::filesystem::path dir_;
    std::vector<Process> outside_;
};

}  // namespace studio::testing
