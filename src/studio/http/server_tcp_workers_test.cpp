// The request threads: they grow with the work, end when idle down to the few kept, and a pool
// that shrank still serves.
#include "studio/http/server_tcp_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "studio/testing/testing.h"

namespace studio::http {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, GrowsWithTheWorkAndEndsIdleThreadsDownToTheKept) {
    WorkerPool pool(64, 2, 100ms);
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
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.Submit([&] {
        ++ran;
        again.arrive_and_wait();
    }));
    again.wait();
    EXPECT_EQ(ran, 10);
    pool.Stop();
    EXPECT_FALSE(pool.Submit([] {}));
}

}  // namespace
}  // namespace studio::http
