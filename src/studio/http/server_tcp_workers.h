#pragma once
// Threads for the TCP transport's requests. A connection holds a thread only while one of its
// requests is being served, never while it idles between requests, so the pool grows on demand
// up to its bound instead of being a fixed number that idle or slow clients could use up.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace studio::http {

class WorkerPool {
public:
    explicit WorkerPool(size_t maxThreads) : max_(maxThreads) {}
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
    void run();

    const size_t max_;
    mutable std::mutex mu_;  // guards everything below
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::jthread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace studio::http
