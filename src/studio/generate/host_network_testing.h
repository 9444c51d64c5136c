#pragma once
// Tests only: stand-in hosts on machines of their own as far as the network goes. The test
// process moves into a network namespace of its own (the studio's side) and each host gets a
// namespace joined to it by a veth pair: the studio's end 10.77.<n>.1/24, the host's end
// 10.77.<n>.2/24. The host namespaces are named after the test process; the destructor removes
// them (a failed test included) and the next test process removes those of one that died.
// Needs root and iproute2; Make says why not when the machine cannot (a CI without root).
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "studio/core/error.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"

namespace studio::testing {

class HostNetwork {
  public:
    struct Host {
        std::string ns, address;
    };

    // Moves the calling thread, and every thread and process it starts afterwards, into a new
    // network namespace with its loopback up. The reason as an error when that cannot be done.
    static Result<std::unique_ptr<HostNetwork>> Make() {
        if (::geteuid() != 0) return Fail("not root");
        removeStale();
        if (::unshare(CLONE_NEWNET) != 0) return Fail(std::string("unshare: ") + std::strerror(errno));
        std::unique_ptr<HostNetwork> net(new HostNetwork());
        if (auto up = ip({"link", "set", "lo", "up"}); !up) return std::unexpected(up.error());
        // A trial host: a machine whose kernel or mounts refuse namespaces or veth pairs says so here.
        auto trial = net->Add(250);
        if (!trial) return std::unexpected(trial.error());
        TRY(ip({"netns", "del", trial->ns}));
        net->made_.pop_back();
        return net;
    }

    ~HostNetwork() {
        for (const auto& ns : made_) (void)ip({"netns", "del", ns});  // the veth pairs go with them
    }
    HostNetwork(const HostNetwork&) = delete;
    HostNetwork& operator=(const HostNetwork&) = delete;

    // Host n (1–250): its namespace, joined to the studio's, with its loopback up.
    Result<Host> Add(int n) {
        Host h{.ns = fmt::format("{}{}-{}", kPrefix, ::getpid(), n), .address = fmt::format("10.77.{}.2", n)};
        std::string mine = fmt::format("orvs{}", n);  // the studio's end
        TRY(ip({"netns", "add", h.ns}));
        made_.push_back(h.ns);
        TRY(ip({"link", "add", mine, "type", "veth", "peer", "name", "eth0", "netns", h.ns}));
        TRY(ip({"addr", "add", fmt::format("10.77.{}.1/24", n), "dev", mine}));
        TRY(ip({"link", "set", mine, "up"}));
        TRY(ip({"-n", h.ns, "addr", "add", h.address + "/24", "dev", "eth0"}));
        TRY(ip({"-n", h.ns, "link", "set", "eth0", "up"}));
        TRY(ip({"-n", h.ns, "link", "set", "lo", "up"}));
        return h;
    }

    // Slows what the host sends: 400 ms more on every packet (netem) where the kernel has it, else
    // a link of 24 kbit/s (tbf), on which a reply of some kilobytes takes seconds. Says which.
    Result<std::string> Slow(const Host& h) {
        if (tc(h, {"netem", "delay", "400ms"})) return std::string("netem delay 400ms");
        TRY(tc(h, {"tbf", "rate", "24kbit", "burst", "2kb", "latency", "60s"}));
        return std::string("tbf rate 24kbit");
    }

  private:
    static constexpr const char* kPrefix = "orvh";

    HostNetwork() = default;

    static Result<> ip(std::vector<std::string> args) {
        auto r = RunCapture({.program = "ip", .args = std::move(args)}, {}, true);
        if (!r) return Fail(r.error().text);
        if (!r->status.Ok()) return Fail("ip: " + r->out);
        return {};
    }
    static Result<> tc(const Host& h, std::vector<std::string> qdisc) {
        std::vector<std::string> args = {"netns", "exec", h.ns, "tc", "qdisc", "add", "dev", "eth0", "root"};
        args.insert(args.end(), qdisc.begin(), qdisc.end());
        return ip(std::move(args));
    }
    // Namespaces left by test processes that are gone (killed before their destructor ran).
    static void removeStale() {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
            std::string name = e.path().filename().string();
            if (!name.starts_with(kPrefix)) continue;
            pid_t pid = static_cast<pid_t>(std::atoi(name.c_str() + std::strlen(kPrefix)));
            if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
            // Its stand-in servers outlived it: they go first, then the name.
            if (auto r = RunCapture({.program = "ip", .args = {"netns", "pids", name}}); r && r->status.Ok())
                for (const auto& line : Split(r->out, '\n'))
                    if (pid_t p = static_cast<pid_t>(std::atoi(line.c_str())); p > 0) ::kill(p, SIGKILL);
            (void)ip({"netns", "del", name});
        }
    }

    std::vector<std::string> made_;
};

}  // namespace studio::testing
