#include "studio/core/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "studio/testing/testing.h"

namespace studio {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhateverPathItTakes) {
    testing::Sandbox box("orvalis-fd");
    const auto file = box.Write("f", "data");

    // Dropped: closed.
    int raw;
    {
        UniqueFd fd = OpenFd(file.c_str(), O_RDONLY);
        ASSERT_TRUE(fd);
        raw = fd.Get();
        EXPECT_TRUE(isOpen(raw));
        EXPECT_NE(::fcntl(raw, F_GETFD) & FD_CLOEXEC, 0) << "opened close-on-exec";
    }
    EXPECT_FALSE(isOpen(raw));

    // Moved from: the old owner closes nothing, the new one closes it when it goes.
    {
        UniqueFd b;
        {
            UniqueFd a = OpenFd(file.c_str(), O_RDONLY);
            raw = a.Get();
            b = std::move(a);
            EXPECT_FALSE(a);
            EXPECT_EQ(a.Get(), -1);
        }
        EXPECT_TRUE(isOpen(raw)) << "the moved-from owner closed it";
        EXPECT_EQ(b.Get(), raw);

        // Assigned over: the descriptor held before is closed.
        b = OpenFd(file.c_str(), O_RDONLY);
        EXPECT_FALSE(isOpen(raw));
    }

    // Closed early: its number is reused by the next open, which the old owner must not close.
    UniqueFd reused;
    {
        UniqueFd early = OpenFd(file.c_str(), O_RDONLY);
        raw = early.Get();
        EXPECT_TRUE(early.Close("f"));
        reused = OpenFd(file.c_str(), O_RDONLY);
        ASSERT_EQ(reused.Get(), raw) << "the lowest free number comes back";
    }
    EXPECT_TRUE(isOpen(raw)) << "closed a second time through a stale owner";

    // Released: left open, and closing it is the caller's.
    raw = reused.Release();
    EXPECT_FALSE(reused);
    EXPECT_TRUE(isOpen(raw));
    ::close(raw);
}

TEST(UniqueFd, WriteAllAndReadAllCarryEverythingThroughAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd r(fds[0]), w(fds[1]);
    // Far more than a pipe holds: the writer blocks and goes on in several writes.
    std::string data(3 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
    std::jthread writer([&] {
        EXPECT_TRUE(WriteAll(w.Get(), data, "pipe"));
        w.Reset();  // the reader's end of stream
    });
    auto got = ReadAll(r.Get(), "pipe");
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_TRUE(*got == data);
}

TEST(UniqueFd, FailuresNameTheirTarget) {
    testing::Sandbox box("orvalis-fd");
    const auto file = box.Write("f", "data");
    UniqueFd ro = OpenFd(file.c_str(), O_RDONLY);
    auto w = WriteAll(ro.Get(), "x", file.string());
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text, "write " + file.string() + ": Bad file descriptor");

    UniqueFd wo = OpenFd(file.c_str(), O_WRONLY);
    auto r = ReadAll(wo.Get(), file.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "read " + file.string() + ": Bad file descriptor");

    EXPECT_FALSE(OpenFd((box.Path() / "missing").c_str(), O_RDONLY));
}

}  // namespace
}  // namespace studio
