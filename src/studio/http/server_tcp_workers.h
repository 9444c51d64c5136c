#pragma once
// Threads for the TCP transport's requests. A connection holds a thread only while one of its
// requests is being served, never while it idles between requests, so the pool grows on demand
// up to its bound instead of being a fixed number that idle or slow clients could use up. Threads
// idle for a while end (down to a few kept), so a burst of slow clients leaves no crowd behind.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace studio::http {

class WorkerPool {
public:
    explicit WorkerPool(size_t maxThreads, size_t keep = 8,
                        std::chrono::milliseconds idleLimit = std::chrono::seconds(30))
        : max_(maxThreads), keep_(keep), idleLimit_(idleLimit) {}
    ~WorkerPool() { Stop(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `task` on an idle thread, or on a new one while below the bound; queued otherwise.
    // Refused (false) once stopping.
    bool Submit(std::function<void()> task);
    // Lets the running tasks finish, drops the queued ones and joins every thread.
    void Stop();
    size_t Threads() const;

private:
    using Thread = std::list<std::jthread>::iterator;
    void run(Thread self);

    const size_t max_, keep_;
    const std::chrono::milliseconds idleLimit_;
    mutable std::mutex mu_;  // guards everything below
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::list<std::jthread> threads_;
    std::list<std::jthread> ended_;  // threads that ended for idleness, joined at the next Submit
    size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace studio::http
