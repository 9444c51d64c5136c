/*
 * Implements a one-shot signal that threads can wait on through a condition variable or through a
 * descriptor fit for poll. Fire sets the flag once, marks the descriptor if there is one and wakes
 * the waiters. The descriptor is made only when Fd or WaitAny first asks for it. Nothing here
 * reads it back, so once marked it stays readable for every poller.
 */
#include "studio/core/cancel.h"

#include "studio/core/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/eventfd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace studio {

struct CancelSignal::State {
    std::atomic<bool> fired{false};
    std::mutex mu;  // guards the descriptors and pairs with cv
    std::condition_variable cv;
    UniqueFd readFd;
    UniqueFd pipeWriteFd;  // empty with eventfd, which is written through readFd

    int writeFd() const { return pipeWriteFd ? pipeWriteFd.Get() : readFd.Get(); }

    // Called with mu held.
    void markDescriptor() const {
        // No descriptor has been asked for yet; makeDescriptor does the marking if one is made
        // later.
        if (writeFd() < 0) return;
#ifdef __linux__
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(writeFd(), &one, sizeof one);
#else
        char b = 1;
        [[maybe_unused]] auto n = ::write(writeFd(), &b, 1);
#endif
    }

    // Called with mu held.
    void makeDescriptor() {
        if (readFd) return;
#ifdef __linux__
        readFd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
#else
        int p[2];
        // On failure readFd stays empty, so WaitAny falls back to looking at intervals and the
        // next Fd call tries again.
        if (::pipe(p) != 0) return;
        for (int fd : p) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        }
        readFd.Reset(p[0]);
        pipeWriteFd.Reset(p[1]);
#endif
        // Covers a signal fired before its descriptor existed, which would otherwise never become
        // readable.
        if (fired.load()) markDescriptor();
    }
};

CancelSignal::CancelSignal() : s_(std::make_shared<State>()) {}

CancelSignal CancelSignal::AlreadyFired() {
    CancelSignal c;
    c.Fire();
    return c;
}

void CancelSignal::Fire() const {
    // Holding mu keeps Fire from slipping between a waiter's test of the flag and its sleep, or
    // between making a descriptor and marking it.
    std::lock_guard lock(s_->mu);
    if (s_->fired.exchange(true)) return;
    s_->markDescriptor();
    s_->cv.notify_all();
}

bool CancelSignal::Fired() const { return s_->fired.load(); }

void CancelSignal::Wait() const {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->fired.load(); });
}

bool CancelSignal::WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(s_->mu);
    return s_->cv.wait_for(lock, timeout, [&] { return s_->fired.load(); });
}

int CancelSignal::Fd() const {
    std::lock_guard lock(s_->mu);
    s_->makeDescriptor();
    return s_->readFd.Get();
}

int CancelSignal::WaitAny(std::initializer_list<CancelSignal> signals,
                          std::optional<std::chrono::milliseconds> timeout) {
    using clock = std::chrono::steady_clock;
    // When several have fired, the one listed first wins.
    auto firstFired = [&] {
        int i = 0;
        for (auto& s : signals) {
            if (s.Fired()) return i;
            ++i;
        }
        return -1;
    };
    std::vector<pollfd> fds;
    bool allFds = true;
    for (auto& s : signals) {
        int fd = s.Fd();
        if (fd < 0) allFds = false;
        else fds.push_back({fd, POLLIN, 0});
    }
    auto deadline = timeout ? clock::now() + *timeout : clock::time_point::max();
    for (;;) {
        if (int i = firstFired(); i >= 0) return i;
        int waitMs = -1;
        if (timeout) {
            // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a zero timeout.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) return -1;
            // Poll takes an int; a longer wait, beyond about 12 days, simply goes round the loop
            // again.
            waitMs = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        // Without a descriptor for every signal, look again every 20 ms.
        if (!allFds && (waitMs < 0 || waitMs > 20)) waitMs = 20;
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            continue;
        }
        int n = ::poll(fds.data(), fds.size(), waitMs);
        // An interrupted poll retries at once; other errors pause so that a lasting one does not
        // spin. The flags, not poll's result, decide what is returned.
        if (n < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace studio
