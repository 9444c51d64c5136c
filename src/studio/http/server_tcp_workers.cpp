#include "studio/http/server_tcp_workers.h"

#include <exception>

namespace studio::http {

bool WorkerPool::Submit(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    if (tasks_.size() > idle_ && threads_.size() < max_) threads_.emplace_back([this] { run(); });
    else wake_.notify_one();
    return true;
}

void WorkerPool::Stop() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        tasks_.clear();
        threads.swap(threads_);
    }
    wake_.notify_all();
    threads.clear();  // joins
}

size_t WorkerPool::Threads() const {
    std::lock_guard lock(mu_);
    return threads_.size();
}

void WorkerPool::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (stopping_) return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // The task's own boundary reports faults; nothing may end the thread.
        }
        task = nullptr;  // what the task held goes before the lock is taken again
        lock.lock();
    }
}

}  // namespace studio::http
