/*
 * Checks with real threads that blocked jobs leave room for others, and that stopping waits for a
 * running job but drops queued ones.
 */
#include "desktop/request_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

namespace studio::desktop {
namespace {

using namespace std::chrono_literals;

// Requests that block (a dialog waiting for the user) must not hold up the others.
TEST(RequestPool, BlockedJobsDoNotHoldUpOthers) {
    RequestPool pool(8);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    constexpr int kBlocked = 5;
    std::latch started(kBlocked);
    for (int i = 0; i < kBlocked; ++i)
        ASSERT_TRUE(pool.Post([&, gate] {
            started.count_down();
            gate.wait();
        }));
    // All five jobs are now holding a thread, so the next one needs a sixth of the eight allowed.
    started.wait();
    std::promise<void> ran;
    ASSERT_TRUE(pool.Post([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    // Lets the blocked jobs return, so that the pool's destructor can join their threads.
    release.set_value();
}

TEST(RequestPool, StopWaitsForRunningAndDropsTheRest) {
    std::atomic<int> done = 0;
    std::atomic<bool> lateRan = false;
    RequestPool pool(1);
    std::promise<void> inside;
    ASSERT_TRUE(pool.Post([&] {
        inside.set_value();
        std::this_thread::sleep_for(100ms);
        ++done;
    }));
    // Without this wait, Stop could drop the first job before it starts, and done would stay 0.
    inside.get_future().wait();
    ASSERT_TRUE(pool.Post([&] { lateRan = true; }));  // queued behind the running one
    pool.Stop();
    EXPECT_EQ(done.load(), 1);
    EXPECT_FALSE(lateRan.load());
    EXPECT_FALSE(pool.Post([] {}));
}

}  // namespace
}  // namespace studio::desktop
