#pragma once
// Threads for work that may block for long (a request waiting for its body or for the user), so
// that it never holds up the thread that hands it out: the TCP transport's requests and the web
// view's. The pool grows on demand up to its bound instead of being a fixed number that slow
// clients could use up; threads idle for a while end (down to the few kept), so a burst leaves
// no crowd behind.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace studio {

class ThreadPool {
  public:
    explicit ThreadPool(size_t maxThreads, size_t keep = 8,
                        std::chrono::milliseconds idleLimit = std::chrono::seconds(30))
        : max_(maxThreads == 0 ? 1 : maxThreads), keep_(keep), idleLimit_(idleLimit) {}
    ~ThreadPool() { Stop(); }
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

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

}  // namespace studio
