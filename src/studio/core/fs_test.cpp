#include "studio/core/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>

#include "studio/testing/testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;

TEST(Fs, AtomicWriteReplacesAndSetsTheMode) {
    testing::Sandbox box("orvalis-fs");
    const fs::path& dir = box.Path();
    auto p = dir / "a.json";
    ASSERT_TRUE(WriteFileAtomic(p, "one"));
    ASSERT_TRUE(WriteFileAtomic(p, "two", 0640));
    EXPECT_EQ(*ReadFile(p), "two");
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Two writers moving onto one name: the second is told the name is taken, and the first one's
// file stays whole.
TEST(Fs, RenameNoReplaceNeverOverwrites) {
    testing::Sandbox box("orvalis-fs");
    const fs::path& dir = box.Path();
    std::ofstream(dir / "first") << "first";
    std::ofstream(dir / "second") << "second";
    EXPECT_EQ(RenameNoReplace(dir / "first", dir / "name"), 0);
    EXPECT_EQ(RenameNoReplace(dir / "second", dir / "name"), EEXIST);
    EXPECT_EQ(*ReadFile(dir / "name"), "first");
    EXPECT_EQ(*ReadFile(dir / "second"), "second");
    EXPECT_EQ(RenameNoReplace(dir / "gone", dir / "other"), ENOENT);
}

TEST(Fs, ErrorsNameTheOperationAndPath) {
    auto r = ReadFile("/nonexistent/x.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "open /nonexistent/x.json: No such file or directory");
    EXPECT_FALSE(WriteFileAtomic("/nonexistent/dir/x.json", "x"));
}

// A writer killed at any moment leaves either the old or the new whole content.
TEST(Fs, KilledWriterNeverLeavesATornFile) {
    testing::Sandbox box("orvalis-fs");
    const fs::path& dir = box.Path();
    auto p = dir / "doc.json";
    std::string a(200000, 'a'), b(300000, 'b');
    ASSERT_TRUE(WriteFileAtomic(p, a));
    for (int round = 0; round < 40; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (;;) {
                (void)WriteFileAtomic(p, b);
                (void)WriteFileAtomic(p, a);
            }
        }
        usleep(1000 + (round * 397) % 5000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        auto text = ReadFile(p);
        ASSERT_TRUE(text);
        EXPECT_TRUE(*text == a || *text == b) << "round " << round << " size " << text->size();
    }
    // What the killed writers left goes with the next process's first write there; the temporary
    // file of a writer still running stays, and so do names that only look alike.
    const std::string running = ".doc.json.tmp-" + std::to_string(getppid()) + "-3";
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    for (auto name : {running, std::string("doc.json.tmp-1-2"), std::string(".doc.json.tmp-x-1"),
                      ".doc.json.tmp-" + std::to_string(gone) + "-9", ".other.json.tmp-" + std::to_string(gone) + "-1"})
        box.Write(name);
    if (pid_t pid = fork(); pid == 0) _exit(WriteFileAtomic(p, a) ? 0 : 1);
    else waitpid(pid, nullptr, 0);
    std::set<std::string> left;
    for (auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"doc.json", running, "doc.json.tmp-1-2", ".doc.json.tmp-x-1"}));
}

TEST(Fs, MakeDirsCreatesParentsAndAcceptsExisting) {
    testing::Sandbox box("orvalis-fs");
    const fs::path& dir = box.Path();
    ASSERT_TRUE(MakeDirs(dir / "x" / "y" / "z"));
    ASSERT_TRUE(MakeDirs(dir / "x" / "y"));
    EXPECT_TRUE(fs::is_directory(dir / "x" / "y" / "z"));
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(MakeDirs(dir / "file" / "sub"));
}

}  // namespace
}  // namespace studio
