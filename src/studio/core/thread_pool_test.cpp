#include "studio/core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

#include "studio/testing/testing.h"

namespace studio {
namespace {

using namespace std::chrono_literals;

// The threads grow with the work, end when idle down to the few kept, and a pool that shrank
// still serves.
TEST(ThreadPool, GrowsWithTheWorkAndEndsIdleThreadsDownToTheKept) {
    ThreadPool pool(64, 2, 100ms);
    {
        // Twenty tasks that wait for each other need twenty threads at once.
        std::latch all(20);
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.Submit([&] { all.arrive_and_wait(); }));
        all.wait();
    }
    EXPECT_GE(pool.Threads(), 20u);
    EXPECT_TRUE(testing::WaitFor([&] { return pool.Threads() == 2; }, 5s)) << pool.Threads();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pool.Threads(), 2u);  // the kept ones stay

    std::atomic<int> ran{0};
    std::latch again(10);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(pool.Submit([&] {
            ++ran;
            again.arrive_and_wait();
        }));
    again.wait();
    EXPECT_EQ(ran, 10);
    pool.Stop();
    EXPECT_FALSE(pool.Submit([] {}));
}

// Requests that block (a dialog waiting for the user) must not hold up the others.
TEST(ThreadPool, BlockedJobsDoNotHoldUpOthers) {
    ThreadPool pool(8);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    constexpr int kBlocked = 5;
    std::latch started(kBlocked);
    for (int i = 0; i < kBlocked; ++i)
        ASSERT_TRUE(pool.Submit([&, gate] {
            started.count_down();
            gate.wait();
        }));
    started.wait();
    std::promise<void> ran;
    ASSERT_TRUE(pool.Submit([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    release.set_value();
}

TEST(ThreadPool, StopWaitsForRunningAndDropsTheRest) {
    std::atomic<int> done = 0;
    std::atomic<bool> lateRan = false;
    ThreadPool pool(1);
    std::promise<void> inside;
    ASSERT_TRUE(pool.Submit([&] {
        inside.set_value();
        std::this_thread::sleep_for(100ms);
        ++done;
    }));
    inside.get_future().wait();
    ASSERT_TRUE(pool.Submit([&] { lateRan = true; }));  // queued behind the running one
    pool.Stop();
    EXPECT_EQ(done.load(), 1);
    EXPECT_FALSE(lateRan.load());
    EXPECT_FALSE(pool.Submit([] {}));
}

}  // namespace
}  // namespace studio
