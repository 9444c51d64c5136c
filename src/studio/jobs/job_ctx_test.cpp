/*
 * Tests running external programs from inside a job, against a real engine that keeps its files in
 * a temporary folder. Most tests go through the fixture's run helper: it submits a job whose body
 * calls JobCtx::Run, optionally acts on the job from the test thread, waits for it to settle, then
 * hands back the result, the job record, the log and the lines the parser received. The body runs
 * on a worker thread while the test polls or cancels, so the timing-sensitive tests wait for a
 * sign from the program, such as a file or a log line, before they act.
 */
#include "studio/jobs/job_ctx.h"

#include <signal.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "studio/core/fs.h"
#include "studio/jobs/jobs.h"
#include "studio/testing/testing.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace studio {
namespace {

Command sh(std::string script) { return {.program = "sh", .args = {"-c", std::move(script)}}; }

class RunTest : public ::testing::Test {
  protected:
    struct Outcome {
        Result<> result;
        Job job;
        std::string log;
        std::vector<std::string> lines;  // as the parser saw them
    };

    // Runs the command in a job body and returns what Run gave, the settled job and its log.
    // `during` runs on the test thread once the job is running.
    Outcome run(Command cmd, ProgressParser parse = {}, std::function<void(const Job&)> during = {},
                std::function<void(JobCtx&)> before = {}) {
        // The body and the recording parser share ownership of the outcome, so a body still
        // running after the wait below gives up writes to live memory and not to a finished stack
        // frame.
        auto out = std::make_shared<Outcome>();
        auto linesMu = std::make_shared<std::mutex>();
        ProgressParser recording = [out, linesMu, parse](std::string_view l) -> std::optional<ProgressStep> {
            {
                std::lock_guard lock(*linesMu);
                // Recorded before the caller's parser is called, so a line that makes the parser
                // throw is still counted.
                out->lines.emplace_back(l);
            }
            return parse ? parse(l) : std::nullopt;
        };
        CancelSignal started;
        Job j = jobs->Submit({.lane = "cpu", .type = "install", .title = "run", .run = [=](JobCtx& ctx) -> Result<> {
                                  if (before) before(ctx);
                                  // Fires after `before` but ahead of Run, so `during` may start
                                  // before the program has been launched or has printed anything.
                                  // A test that needs more must wait for its own sign.
                                  started.Fire();
                                  out->result = ctx.Run(cmd, recording);
                                  return out->result;
                              }});
        if (during) {
            started.WaitFor(10s);
            during(j);
        }
        // A cancelled job changes status as soon as Cancel is called, but Wait returns only once
        // the body has returned, so the result is written by the time it is read here.
        auto settled = jobs->Wait(j.id, 60s);
        EXPECT_TRUE(settled);
        if (settled) out->job = *settled;
        out->log = jobs->Tail(j.id, 1 << 30);
        return std::move(*out);
    }

    // The log without the "[hh:mm:ss] " stamp of the command line.
    static std::string unstamped(const std::string& log) {
        // The stamp is 11 characters long: "[12:34:56] " is two brackets, eight characters of time
        // and a space.
        EXPECT_THAT(log.substr(0, 11), MatchesRegex(R"(\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\] )"));
        return log.size() > 11 ? log.substr(11) : log;
    }

    // Declared before the engine so that it is destroyed after it: the engine's destructor joins
    // the workers while the folder still exists.
    testing::TempHome home;
    std::shared_ptr<Jobs> jobs = Jobs::Open(home.Path() / "jobs.json", home.Path() / "logs");
};

// Running, as opposed to gone or a zombie (the container's init may reap orphans late).
bool alive(pid_t pid) {
    // The kernel writes "42 (sh) Z ...", and the name in parentheses may itself hold a parenthesis
    // or spaces, hence the search for the last one. Here it is at index 6 and the state letter at
    // index 8.
    auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

// Polls for up to two seconds, since a signalled process does not vanish the instant the signal is
// sent.
bool waitDead(pid_t pid) {
    return testing::WaitFor([&] { return !alive(pid); }, 2s);
}

TEST_F(RunTest, LogsTheCommandAndTheMergedOutput) {
    // The last piece has no line feed: it must still reach the parser as a line, and the log
    // closes it with one.
    auto o = run(sh("echo out; echo err >&2; printf 'no end'"));
    ASSERT_TRUE(o.result) << o.result.error().text;
    EXPECT_EQ(o.job.status, "done");
    EXPECT_EQ(unstamped(o.log), "$ sh -c echo out; echo err >&2; printf 'no end'\nout\nerr\nno end\n");
    EXPECT_THAT(o.lines, ElementsAre("out", "err", "no end"));
}

TEST_F(RunTest, LongCommandLinesAreCutAt600Bytes) {
    // The 600 bytes include "sh " but not the "$ " prompt, so 597 letters remain before the
    // ellipsis. How the program ends does not matter here; only the start of the log is compared.
    std::string arg(1000 - 3, 'a');  // "sh " + arg = 1000 bytes
    auto o = run({.program = "sh", .args = {arg}});
    std::string want = "$ " + ("sh " + arg).substr(0, 600) + "…\n";
    EXPECT_EQ(unstamped(o.log).substr(0, want.size()), want);
}

TEST_F(RunTest, SplitsAtLineFeedsAndCarriageReturns) {
    struct Case {
        const char* printed;
        std::vector<std::string> lines;
    };
    // Each carriage return or line feed ends a line by itself, so "\r\n" yields an extra empty
    // line. A final terminator adds no empty line after it, and no output gives no lines.
    const Case cases[] = {
        {"50%\r60%\r70%\n", {"50%", "60%", "70%"}},
        {"a\r\nb", {"a", "", "b"}},
        {"\n\nx\n", {"", "", "x"}},
        {"", {}},
    };
    for (auto& c : cases) {
        auto o = run({.program = "printf", .args = {"%b", c.printed}});
        EXPECT_EQ(o.lines, c.lines) << c.printed;
        std::string logged;
        for (auto& l : c.lines) logged += l + "\n";
        EXPECT_TRUE(o.log.ends_with("\n" + logged)) << o.log;
    }
}

TEST_F(RunTest, ParsedProgressReachesTheJob) {
    std::vector<double> seen;
    std::mutex mu;
    auto parse = [](std::string_view l) -> std::optional<ProgressStep> {
        if (!l.ends_with('%')) return std::nullopt;
        // std::stod stops at the percent sign: "42%" reads as 42 and becomes 0.42.
        return ProgressStep{std::stod(std::string(l)) / 100, std::string(l), "percent", {{"n", std::string(l)}}};
    };
    // Each pause holds a value for about twenty samples at 10 ms. The samples may also catch the
    // initial -1 or the final 1, which is why the check below asks for a superset.
    auto o = run(sh("printf '10%%\\r'; sleep 0.2; printf '42%%\\nfin\\n'; sleep 0.2"), parse, [&](const Job& j) {
        for (int i = 0; i < 100; ++i) {
            auto now = jobs->Get(j.id);
            std::lock_guard l(mu);
            if (seen.empty() || seen.back() != now->progress) seen.push_back(now->progress);
            std::this_thread::sleep_for(10ms);
            if (now->status != "running") break;
        }
    });
    ASSERT_TRUE(o.result);
    EXPECT_THAT(seen, ::testing::IsSupersetOf({0.1, 0.42}));
    EXPECT_EQ(o.job.progress, 1);  // done
    EXPECT_EQ(o.job.detail, "42%");
    // The interface's key and values travel with the detail.
    EXPECT_EQ(o.job.detailKey, "percent");
    EXPECT_EQ(o.job.detailArgs, (std::map<std::string, std::string>{{"n", "42%"}}));

    // A parser that never reports leaves progress and detail alone.
    auto quiet = run(
        sh("echo 50%; sleep 0.6"), [](std::string_view) { return std::nullopt; },
        [&](const Job& j) {
            // Long enough for the line to be read, yet well inside the program's 0.6 s: once the
            // job succeeds, the engine sets progress to 1 and the check would fail.
            std::this_thread::sleep_for(150ms);
            auto now = jobs->Get(j.id);
            EXPECT_EQ(now->progress, 0.3);
            EXPECT_EQ(now->detail, "avant");
        },
        [](JobCtx& ctx) { ctx.Progress(0.3, "avant"); });
    EXPECT_TRUE(quiet.result);
}

TEST_F(RunTest, AThrowingParserFailsTheJobNotTheStudio) {
    // The checks read the job and not the returned result, because an exception leaving Run skips
    // the assignment to it; RunOne turns such an exception into the job's failure.
    auto o = run(sh("echo one; echo two; echo three"), [](std::string_view l) -> std::optional<ProgressStep> {
        if (l == "two") throw std::runtime_error("bad line");
        return std::nullopt;
    });
    EXPECT_EQ(o.job.status, "failed");
    EXPECT_EQ(o.job.error, "PANIC: bad line");
    EXPECT_THAT(o.lines, ElementsAre("one", "two")) << "the parser is not called again";
    EXPECT_TRUE(o.log.ends_with("one\ntwo\nthree\n")) << "the output still reaches the log";
}

TEST_F(RunTest, FailuresNameTheProgramAndTheExit) {
    struct Case {
        Command cmd;
        const char* error;
    };
    // An exit or signal error gives only the base name, so "/bin/sh" reads "sh". A launch failure
    // depends on the slash: a bare name is searched in PATH, a path is executed as given.
    const Case cases[] = {
        {sh("echo oops; exit 2"), "sh: exit status 2"},
        {{.program = "/bin/sh", .args = {"-c", "exit 1"}}, "sh: exit status 1"},
        {sh("kill -KILL $$"), "sh: signal: killed"},
        {{.program = "no-such-program-here"}, "exec: \"no-such-program-here\": executable file not found in $PATH"},
        {{.program = "/no/such/prog"}, "fork/exec /no/such/prog: no such file or directory"},
    };
    for (auto& c : cases) {
        auto o = run(c.cmd);
        ASSERT_FALSE(o.result);
        EXPECT_EQ(o.result.error().text, c.error);
        EXPECT_EQ(o.job.status, "failed");
        EXPECT_EQ(o.job.error, c.error);
    }
    auto o = run(sh("echo oops; exit 2"));
    EXPECT_THAT(o.log, HasSubstr("\noops\n")) << "the output goes to the log, not the error";
}

TEST_F(RunTest, CancelStopsTheWholeGroup) {
    auto pidFile = home.Path() / "grandchild.pid";
    auto o = run(sh("sleep 300 & echo $! > " + pidFile.string() + "; echo started; wait"), {}, [&](const Job& j) {
        testing::WaitFor([&] { return std::filesystem::exists(pidFile); });
        // The shell creates the file before echo writes the number into it, so its existence alone
        // does not mean that the pid can be read.
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(jobs->Cancel(j.id));
    });
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().text, "CANCELLED");
    EXPECT_EQ(o.job.status, "cancelled");
    EXPECT_EQ(o.job.error, "");
    pid_t grandchild = std::stoi(*ReadFile(pidFile));
    EXPECT_TRUE(waitDead(grandchild)) << "the shell's child stops with it";
    EXPECT_THAT(o.log, HasSubstr("started\n"));
}

TEST_F(RunTest, CancelledBeforeRunStartsAndStopsAtOnce) {
    auto t0 = std::chrono::steady_clock::now();
    // The cancel comes from the body itself, when the job is already running, so it fires the
    // signal instead of dropping the job unrun. The command line is logged all the same.
    auto o = run(sh("sleep 30"), {}, {}, [&](JobCtx& ctx) { jobs->Cancel(ctx.ID()); });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().text, "CANCELLED");
    EXPECT_THAT(o.log, HasSubstr("$ sh -c sleep 30\n"));
}

// Once the signal has fired, every Run answers CANCELLED, even for a program that has already
// ended by the time Run looks at its result (which happens now and then: hence the many runs).
TEST_F(RunTest, CancelledBeforeRunWinsOverAQuickExit) {
    std::vector<std::string> got;
    Job j = jobs->Submit({.lane = "cpu", .type = "render", .title = "quick", .run = [&](JobCtx& ctx) -> Result<> {
                              jobs->Cancel(ctx.ID());
                              for (int i = 0; i < 1000; ++i) {
                                  auto r = ctx.Run({.program = "true"});
                                  got.push_back(r ? "ok" : r.error().text);
                              }
                              return {};
                          }});
    // The body returns success, but a job already marked cancelled keeps that status. Waiting for
    // it to settle also makes `got` complete before it is counted.
    ASSERT_TRUE(jobs->Wait(j.id, 60s));
    EXPECT_EQ(std::count(got.begin(), got.end(), "CANCELLED"), 1000);
}

TEST_F(RunTest, ProgramIgnoringTermIsKilledAfterTheGrace) {
    auto t0 = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration cancelAt{};
    // An ignored signal stays ignored in child processes, so neither the shell nor its sleeps
    // react to TERM and only KILL ends the loop.
    auto o = run(sh("trap '' TERM; echo ready; while :; do sleep 0.05; done"), {}, [&](const Job& j) {
        // The logged command line also contains "echo ready;", so the search needs a line feed on
        // both sides to match the output alone. Seeing it proves that the trap is set before the
        // cancel.
        testing::WaitFor([&] { return jobs->Tail(j.id, 1000).find("\nready\n") != std::string::npos; });
        // Taken just before Cancel, so that `took` covers the whole grace period without the
        // start-up time.
        cancelAt = std::chrono::steady_clock::now() - t0;
        jobs->Cancel(j.id);
    });
    auto took = std::chrono::steady_clock::now() - t0 - cancelAt;
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().text, "CANCELLED");
    EXPECT_GE(took, 8s);
    EXPECT_LT(took, 12s);
}

TEST_F(RunTest, HugeOutputNeverBlocksTheProgram) {
    // 3 MiB on one line, then a normal line: the line arrives in pieces of at most 1 MiB.
    auto o = run(sh("head -c 3145728 /dev/zero | tr '\\0' x; echo; echo after"));
    ASSERT_TRUE(o.result) << o.result.error().text;
    size_t total = 0;
    // Leaves out the last line, "after". Adding up the pieces makes the check independent of where
    // the long line was cut, while their sum must still be all 3 × 1048576 bytes.
    for (size_t i = 0; i + 1 < o.lines.size(); ++i) {
        EXPECT_LE(o.lines[i].size(), size_t(1) << 20);
        total += o.lines[i].size();
    }
    EXPECT_EQ(total, 3145728u);
    EXPECT_EQ(o.lines.back(), "after");
    EXPECT_GT(o.log.size(), 3145728u);
}

TEST_F(RunTest, ReturnsWhenTheProgramEndsEvenIfAChildKeepsThePipe) {
    auto t0 = std::chrono::steady_clock::now();
    // The background sleep inherits the output pipe and holds it open for 20 s, so a Run that
    // waited for end of file would break the 5 s limit. Its pid is printed first so that the test
    // can kill it at the end.
    auto o = run(sh("sleep 20 & echo $!; echo done"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    ASSERT_TRUE(o.result);
    ASSERT_GE(o.lines.size(), 2u);
    EXPECT_EQ(o.lines[1], "done");
    ::kill(std::stoi(o.lines[0]), SIGKILL);
}

TEST_F(RunTest, WithoutALogEverythingButTheCopyStillWorks) {
    // The log folder is gone: the job runs without a log.
    std::filesystem::remove_all(home.Path() / "logs");
    auto parse = [](std::string_view l) -> std::optional<ProgressStep> { return ProgressStep{0.5, std::string(l)}; };
    // Opening the log creates a missing file but not a missing folder, so the job gets no
    // descriptor and runs on. Progress takes another path and still reaches the record.
    auto o = run(sh("echo step"), parse, {}, [](JobCtx& ctx) { EXPECT_FALSE(ctx.HasLog()); });
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.log, "");
    EXPECT_EQ(o.job.detail, "step");
}

}  // namespace
}  // namespace studio
