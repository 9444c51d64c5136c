/*
 * Passes start requests from calling threads to one serving thread through a queue, and holds each
 * caller until its own result is filled in.
 */
#include "studio/core/launcher.h"

#include <exception>
#include <optional>

namespace studio {

// Lives on the caller's stack; the queue's pointer and the cmd reference stay valid because Spawn
// waits for the result.
struct Launcher::Request {
    const Command& cmd;
    SpawnOptions opts;
    std::optional<Result<Process>> result;
};

Launcher::Launcher() : thread_([this](std::stop_token stop) { Serve(stop); }) {}

Launcher::~Launcher() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

Result<Process> Launcher::Spawn(const Command& cmd, SpawnOptions opts) {
    opts.endWithCaller = true;
    Request r{cmd, opts, std::nullopt};
    std::unique_lock l(mu_);
    queue_.push_back(&r);
    work_.notify_one();
    done_.wait(l, [&] { return r.result.has_value(); });
    return std::move(*r.result);
}

void Launcher::Serve(std::stop_token stop) {
    std::unique_lock l(mu_);
    while (work_.wait(l, stop, [&] { return !queue_.empty(); }) && !stop.stop_requested()) {
        Request* r = queue_.front();
        queue_.pop_front();
        // Unlocked while forking, so other callers can queue meanwhile.
        l.unlock();
        std::optional<Result<Process>> result;
        try {
            result = studio::Spawn(r->cmd, r->opts);
        } catch (const std::exception& e) {  // the caller must not wait forever
            result = Failf("start {}: {}", r->cmd.program.string(), e.what());
        }
        l.lock();
        r->result = std::move(result);
        // Callers share one condition, so all are woken and each checks its own result.
        done_.notify_all();
    }
    // A start asked for while the owner goes away: a server forked now would die at once.
    for (Request* r : queue_) r->result = Failf("start {}: the studio is closing", r->cmd.program.string());
    queue_.clear();
    done_.notify_all();
}

}  // namespace studio
