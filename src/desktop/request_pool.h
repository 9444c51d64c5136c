#pragma once
// The threads that run the web view's requests. A handler may block for long (the file dialog
// waits for the user, an upload waits for its body) and must never run on the main loop, which
// has to keep serving the window and the other requests meanwhile.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace studio::desktop {

class RequestPool {
public:
    // Threads are started as work arrives, up to `maxThreads`; idle ones are kept for reuse.
    explicit RequestPool(size_t maxThreads);
    ~RequestPool();  // Stop()
    RequestPool(const RequestPool&) = delete;
    RequestPool& operator=(const RequestPool&) = delete;

    // Queues a job; false once stopping (the job is then not run).
    bool Post(std::function<void()> job);
    // Drops the jobs not yet started and waits for the running ones.
    void Stop();

private:
    void Loop();
    const size_t max_;
    std::mutex mu_;  // guards queue_, idle_, stopping_ and the size of threads_
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::jthread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace studio::desktop
