#pragma once
// Starts the servers the studio leaves running from one thread of its own, so that they are killed
// with the studio (Linux) whichever short-lived thread asked for them: the kernel ties a child's
// death signal to the thread that forked it, not to the process.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

#include "studio/core/process.h"

namespace studio {

class Launcher {
  public:
    Launcher();
    // Joins the thread. The programs it started are killed then (Linux): its owner stops and
    // reaps them first.
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Spawn with endWithCaller, forked on the launcher's thread; blocks until it has forked.
    Result<Process> Spawn(const Command& cmd, SpawnOptions opts);

  private:
    struct Request;
    void Serve(std::stop_token stop);

    std::mutex mu_;  // guards queue_ and the requests' results
    std::condition_variable_any work_;
    std::condition_variable done_;
    std::deque<Request*> queue_;
    std::jthread thread_;  // last: it starts once the members above exist
};

}  // namespace studio
