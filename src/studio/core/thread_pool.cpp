#include "studio/core/thread_pool.h"

#include <exception>

namespace studio {

bool ThreadPool::Submit(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    // An ended thread has let go of the lock for good: joining it here cannot wait on us.
    ended_.clear();
    tasks_.push_back(std::move(task));
    if (tasks_.size() > idle_ && threads_.size() < max_) {
        auto it = threads_.emplace(threads_.end());
        *it = std::jthread([this, it] { run(it); });
    } else {
        wake_.notify_one();
    }
    return true;
}

void ThreadPool::Stop() {
    std::list<std::jthread> threads;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        tasks_.clear();
        threads.splice(threads.end(), threads_);
        threads.splice(threads.end(), ended_);
    }
    wake_.notify_all();
    threads.clear();  // joins
}

size_t ThreadPool::Threads() const {
    std::lock_guard lock(mu_);
    return threads_.size();
}

void ThreadPool::run(Thread self) {
    std::unique_lock lock(mu_);
    for (;;) {
        ++idle_;
        bool woken = wake_.wait_for(lock, idleLimit_, [&] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (stopping_) return;
        if (!woken) {
            if (threads_.size() <= keep_) continue;
            ended_.splice(ended_.end(), threads_, self);
            return;  // the lock goes last
        }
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

}  // namespace studio
