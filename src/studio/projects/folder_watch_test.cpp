/*
 * Exercises the inotify wrapper on real folders in a sandbox, following one watcher from before
 * Reset to after Close. The steps build on each other: a full drain empties the queue, so the next
 * one sees only what happened since.
 */
#include "studio/projects/folder_watch.h"

#include <sys/inotify.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/testing/testing.h"

namespace studio {
namespace {

// Owns a copy of the name, which has to outlive the callback.
struct Seen {
    int wd;
    uint32_t mask;
    std::string name;
};

std::vector<Seen> drain(FolderWatch& w, bool& intact) {
    std::vector<Seen> out;
    intact = w.Drain([&](const FolderWatch::Event& e) {
        out.push_back({e.wd, e.mask, std::string(e.name)});
        return true;
    });
    return out;
}

TEST(FolderWatch, ReportsChangesInTheWatchedFoldersOnly) {
    testing::Sandbox box("orvalis-watch");
    box.Write("a/old", "1");
    box.Write("b/other", "1");
    FolderWatch w;
    EXPECT_FALSE(w.Ok()) << "nothing watched before Reset";
    EXPECT_EQ(w.Add(box / "a", IN_CREATE), -1);
    w.Reset();
    ASSERT_TRUE(w.Ok());
    const int a = w.Add(box / "a", IN_CREATE | IN_DELETE | IN_ONLYDIR);
    ASSERT_GE(a, 0);
    EXPECT_EQ(w.Add(box / "a/old", IN_CREATE | IN_ONLYDIR), -1) << "a file is not a folder";
    // IN_ONLYDIR refuses a file with ENOTDIR, which is no shortage of watches.
    EXPECT_FALSE(w.Exhausted());

    bool intact = false;
    EXPECT_TRUE(drain(w, intact).empty());
    EXPECT_TRUE(intact) << "nothing queued is not a loss";

    box.Write("a/new", "2");
    box.Write("b/unwatched", "2");
    std::filesystem::remove(box / "a/old");
    auto seen = drain(w, intact);
    EXPECT_TRUE(intact);
    // One creation and one deletion, in that order: writing the content of a/new adds nothing
    // because the mask asks only for these two, and b has no watch.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].wd, a);
    EXPECT_EQ(seen[0].name, "new");
    EXPECT_TRUE(seen[0].mask & IN_CREATE);
    EXPECT_EQ(seen[1].name, "old");
    EXPECT_TRUE(seen[1].mask & IN_DELETE);

    // A watch removed says so once, for the folder itself; a callback may stop the reading.
    w.Remove(a);
    seen = drain(w, intact);
    ASSERT_EQ(seen.size(), 1u);
    // The kernel sends IN_IGNORED even though the mask given to Add did not ask for it.
    EXPECT_TRUE(seen[0].mask & IN_IGNORED);
    EXPECT_EQ(seen[0].name, "");
    ASSERT_GE(w.Add(box / "b", IN_CREATE | IN_ONLYDIR), 0);
    box.Write("b/next", "3");
    // The event from b/next is needed here: on an empty queue the callback would not run and Drain
    // would return true.
    EXPECT_FALSE(w.Drain([](const FolderWatch::Event&) { return false; }));

    // Given up: no watches, and every drain says the caller must look for itself.
    w.Close();
    EXPECT_FALSE(w.Ok());
    // The callback would go on, so the false comes from the closed descriptor alone.
    EXPECT_FALSE(w.Drain([](const FolderWatch::Event&) { return true; }));
}

}  // namespace
}  // namespace studio
