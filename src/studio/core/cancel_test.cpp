/*
 * Checks the signal's promises through its public calls only. One test fires through a copy and
 * looks at the original, one asks for the descriptor after firing, one wakes a blocked wait and a
 * blocked poll from another thread, and one covers the index and the timeout of WaitAny. The
 * elapsed-time check sets only a lower bound, so a slow machine does not fail it.
 */
#include "studio/core/cancel.h"

#include <poll.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace studio {
namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(CancelSignal, OpenUntilFiredThenFiredForGood) {
    CancelSignal c;
    EXPECT_FALSE(c.Fired());
    EXPECT_FALSE(c.WaitFor(10ms));
    int fd = c.Fd();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd));

    CancelSignal copy = c;
    copy.Fire();
    copy.Fire();  // a second firing changes nothing
    EXPECT_TRUE(c.Fired());
    EXPECT_TRUE(c.WaitFor(0ms));
    c.Wait();
    // Still readable after any number of polls: the descriptor is never drained.
    EXPECT_TRUE(readable(fd));
    EXPECT_TRUE(readable(fd));
    // Later calls give the same number, so a descriptor handed to a poll loop stays the right one.
    EXPECT_EQ(c.Fd(), fd);
}

TEST(CancelSignal, DescriptorMadeAfterFiringIsReadable) {
    auto c = CancelSignal::AlreadyFired();
    EXPECT_TRUE(c.Fired());
    EXPECT_TRUE(readable(c.Fd()));
}

TEST(CancelSignal, FiringWakesWaitersOnOtherThreads) {
    CancelSignal c;
    int fd = c.Fd();
    std::jthread waiter([&] { c.Wait(); });
    std::jthread poller([&] {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
    });
    std::this_thread::sleep_for(20ms);
    // The jthreads join as the test ends. A missed firing fails the poller after 5 seconds, but
    // would leave Wait, which has no limit, blocking that join.
    c.Fire();
}

TEST(CancelSignal, WaitAnyReturnsTheFiredOneOrTimesOut) {
    CancelSignal a, b;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(CancelSignal::WaitAny({a, b}, 30ms), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);

    // Captures a copy of b; firing it counts for the b in the list below because both share one
    // state.
    std::jthread fire([b] {
        std::this_thread::sleep_for(20ms);
        b.Fire();
    });
    EXPECT_EQ(CancelSignal::WaitAny({a, b}), 1);
    a.Fire();
    // Both are fired now. The answer is 0 although b fired first: list position decides, not the
    // time of firing.
    EXPECT_EQ(CancelSignal::WaitAny({a, b}, 0ms), 0);
}

}  // namespace
}  // namespace studio
