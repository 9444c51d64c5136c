/*
 * Runs queued jobs on a set of threads that grows on demand; one mutex guards the queue and the
 * counters.
 */
#include "desktop/request_pool.h"

namespace studio::desktop {

RequestPool::RequestPool(size_t maxThreads) : max_(maxThreads == 0 ? 1 : maxThreads) {}

RequestPool::~RequestPool() { Stop(); }

bool RequestPool::Post(std::function<void()> job) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
    // Idle threads count until they wake: with one idle, a first job only notifies, while a second
    // posted before it wakes starts a new thread.
    if (idle_ < queue_.size() && threads_.size() < max_) threads_.emplace_back([this] { Loop(); });
    else cv_.notify_one();
    return true;
}

void RequestPool::Stop() {
    std::vector<std::jthread> joining;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        queue_.clear();
        joining.swap(threads_);
    }
    cv_.notify_all();
    // Joined without the lock, which the workers need in order to see stopping_ and leave.
    joining.clear();  // joins
}

void RequestPool::Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) return;
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // whatever the job holds is released outside the lock
        lock.lock();
    }
}

}  // namespace studio::desktop
