/*
 * Exercises the job engine through its public calls and checks both the records it returns and the
 * JSON and log files it leaves on disk. JobsTest opens an engine over a temporary home, and
 * MemoryWaitTest extends it with a free-memory figure the test sets by hand. Most scenarios submit
 * a job to a lane, hold its body on a Gate, act on it from the test thread, then fire the gate and
 * wait for the end. Bodies run on the engine's worker threads and refer to locals of the test, so
 * a job has to be finished with them before the test returns.
 */
#include "studio/jobs/jobs.h"

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/jobs/job_ctx.h"
#include "studio/testing/testing.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace studio {
namespace {

// Member order matters: home is built before jobs, whose initializer needs its path, and jobs is
// destroyed first, while the folder still exists.
class JobsTest : public ::testing::Test {
  protected:
    // Builds a new engine over the same two paths at each call. A test that reopens them resets
    // jobs first, so that two engines do not work on one file.
    std::shared_ptr<Jobs> open() {
        return Jobs::Open(home.Path() / "support" / "jobs.json", home.Path() / "logs" / "jobs");
    }
    // Dereferences both results unchecked, so the file must exist and hold valid JSON when this is
    // called.
    json::Value file() { return *json::Parse(*ReadFile(home.Path() / "support" / "jobs.json")); }

    testing::TempHome home;
    std::shared_ptr<Jobs> jobs = open();
};

// A body that holds its worker until released or cancelled.
struct Gate {
    // Once fired it stays open: a body submitted afterwards passes straight through, and one gate
    // can release several jobs.
    CancelSignal open;
    // Set by whichever body gets there first, so with a shared gate it does not tell which job is
    // running.
    std::atomic<bool> ran{false};
    // The returned body captures this, so the Gate must stay alive until the jobs using it are
    // done with it. The result is copied into the body.
    JobBody body(Result<> result = {}) {
        return [this, result](JobCtx& ctx) -> Result<> {
            ran = true;
            // WaitAny gives the index of the signal that fired: 0 is the gate, 1 is the job's own
            // cancel signal.
            if (CancelSignal::WaitAny({open, ctx.Cancelled()}) == 1) return Fail("CANCELLED");
            return result;
        };
    }
};

// One row of the table: a job, what is done to it while it runs, and the record it must end with.
struct EndCase {
    const char* name;
    const char* type;
    JobBody body;
    const char* action;  // "", "cancel", "pause": applied while the body runs
    // The value Cancel or Pause must return.
    bool actionTaken;
    const char* status;
    const char* error;
    // -1 stands for a job that reported no progress, as in the rows that fail at once.
    double progress;
};

TEST_F(JobsTest, RunningJobsEndAsTheTableSays) {
    // Makes a body that reports 0.25, blocks until it is cancelled and then returns r whatever
    // happened. r is captured by value because the parameter is gone by the time the body runs.
    // The 10s limit lets the worker go even if no cancel arrives.
    auto waitCancel = [](Result<> r) {
        return [r](JobCtx& ctx) -> Result<> {
            ctx.Progress(0.25, "un quart");
            ctx.Cancelled().WaitFor(10s);
            return r;
        };
    };
    // Success sets progress to 1 even with nothing reported, while the other endings keep the last
    // value. A cancelled job ends as cancelled even when its body returns success, and a pause is
    // accepted for the install but refused for the video.
    const EndCase cases[] = {
        {"ok", "video", [](JobCtx&) -> Result<> { return {}; }, "", false, "done", "", 1},
        {"error", "video", [](JobCtx&) -> Result<> { return Fail("COMFYUI_TIMEOUT"); }, "", false, "failed",
         "COMFYUI_TIMEOUT", -1},
        {"throws", "video", [](JobCtx&) -> Result<> { throw std::runtime_error("boom"); }, "", false, "failed",
         "PANIC: boom", -1},
        {"cancelled", "video", waitCancel(Fail("CANCELLED")), "cancel", true, "cancelled", "", 0.25},
        {"cancelled, body says ok", "video", waitCancel({}), "cancel", true, "cancelled", "", 0.25},
        {"paused install", "install", waitCancel(Fail("CANCELLED")), "pause", true, "paused", "", 0.25},
        {"pause refused for video", "video", waitCancel(Fail("CANCELLED")), "pause", false, "cancelled", "", 0.25},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Job j = jobs->Submit({.lane = "net", .type = c.type, .title = c.name, .run = c.body});
        if (*c.action) {
            // Seeing 0.25 proves the body has started, so the action hits a running job and not a
            // queued one. The exact comparison works because 0.25 has an exact binary form.
            ASSERT_TRUE(testing::WaitFor([&] { return jobs->Get(j.id)->progress == 0.25; }));
            bool taken = std::string(c.action) == "cancel" ? jobs->Cancel(j.id) : jobs->Pause(j.id);
            EXPECT_EQ(taken, c.actionTaken);
            // A refused pause must leave the job untouched, with its signal unfired. The body is
            // still blocked at this point, so the test cancels it, which is why that row expects
            // cancelled.
            if (!taken) {
                EXPECT_EQ(jobs->Get(j.id)->status, "running");
                EXPECT_FALSE(jobs->Get(j.id)->cancel.Fired());
                EXPECT_TRUE(jobs->Cancel(j.id));
            }
        }
        auto done = jobs->Wait(j.id, 10s);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, c.status);
        EXPECT_EQ(done->error, c.error);
        EXPECT_EQ(done->progress, c.progress);
        EXPECT_FALSE(done->started.IsZero());
        // Written as not-less-than so that equal times pass, since a short body may start and end
        // on the same clock reading.
        EXPECT_FALSE(done->ended < done->started);
        EXPECT_FALSE(jobs->Cancel(j.id)) << "a finished job cannot be cancelled";
        // Refused for the paused install as well: once a job has settled, neither call may change
        // its status.
        EXPECT_FALSE(jobs->Pause(j.id));
        EXPECT_EQ(jobs->Get(j.id)->status, c.status);
    }
}

TEST_F(JobsTest, BodyReportsThroughItsContext) {
    // The body captures the fixture by reference and reads the file from the worker thread, while
    // the job is still running.
    Job j = jobs->Submit({.lane = "net", .type = "image", .title = "t", .run = [&](JobCtx& ctx) -> Result<> {
                              EXPECT_FALSE(ctx.IsCancelled());
                              ctx.Progress(0.5, "moitié");
                              ctx.Progress(0.6, "");  // an empty detail keeps the last one
                              ctx.AddOutput("images-depart/a.png");
                              // An output reaches the file at once, with the progress made so far.
                              std::string file = *ReadFile(jobs->Path());
                              // Both values come from different calls: 0.6 from the second
                              // Progress and the text from the first. The match also fixes the
                              // compact layout and the accent written unescaped.
                              EXPECT_THAT(file, HasSubstr("\"progress\":0.6,\"detail\":\"moitié\""));
                              EXPECT_THAT(file, HasSubstr("\"outputs\":[\"images-depart/a.png\"]"));
                              ctx.Logf("fait {} sur {}", 1, 2);
                              return {};
                          }});
    auto done = jobs->Wait(j.id, 5s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, "done");
    // Ending well raises the reported 0.6 to 1, while the detail stays.
    EXPECT_EQ(done->progress, 1);
    EXPECT_EQ(done->detail, "moitié");
    EXPECT_EQ(done->outputs, std::vector<std::string>{"images-depart/a.png"});
    // The line is 24 bytes (10 for the bracketed time, a space, 12 of text and a newline), so 100
    // bytes take in the whole log. MatchesRegex must match the full string, so a second line would
    // fail the test.
    EXPECT_THAT(jobs->Tail(j.id, 100), MatchesRegex(R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] fait 1 sur 2[[:space:]])"));
}

TEST_F(JobsTest, CancelledWhileQueuedNeverRuns) {
    Gate first, second;
    Job a = jobs->Submit({.lane = "gpu", .type = "video", .title = "a", .run = first.body()});
    Job b = jobs->Submit({.lane = "gpu", .type = "video", .title = "b", .run = second.body()});
    // Once a runs, it fills the gpu lane's single place, so b has to be queued.
    ASSERT_TRUE(testing::WaitFor([&] { return first.ran.load(); }));
    EXPECT_EQ(jobs->Get(b.id)->status, "queued");
    EXPECT_TRUE(jobs->Busy("gpu"));
    EXPECT_FALSE(jobs->Busy("cpu"));

    EXPECT_TRUE(jobs->Cancel(b.id));
    auto cancelled = jobs->Get(b.id);
    EXPECT_EQ(cancelled->status, "cancelled");
    // A job that never ran keeps a zero start time but still gets an end time.
    EXPECT_TRUE(cancelled->started.IsZero());
    EXPECT_FALSE(cancelled->ended.IsZero());
    EXPECT_TRUE(cancelled->cancel.Fired());
    // With a zero timeout, Wait gives a record only if the job has already ended.
    EXPECT_TRUE(jobs->Wait(b.id, 0ms)) << "a cancelled queued job is settled at once";

    // Frees the only gpu worker, which then meets the cancelled b next in its lane.
    first.open.Fire();
    ASSERT_TRUE(jobs->Wait(a.id, 5s));
    // Another job behind b shows the worker went past it.
    Job c = jobs->Submit({.lane = "gpu", .type = "video", .title = "c", .run = [](JobCtx&) -> Result<> { return {}; }});
    // On a timeout, value_or compares the status of a default Job instead of dereferencing an
    // empty optional.
    EXPECT_EQ(jobs->Wait(c.id, 5s).value_or(Job{}).status, "done");
    EXPECT_FALSE(second.ran);
    EXPECT_TRUE(jobs->Get(b.id)->started.IsZero());
    EXPECT_FALSE(jobs->Busy("gpu"));
}

// What a body holds (a claimed folder) goes before the job counts as ended, even when letting
// it go takes a while: whoever waits for the job finds it given back.
TEST_F(JobsTest, WhatTheBodyHoldsIsGoneOnceTheJobEnded) {
    // The two rounds cover the two places a body can be dropped: after a run that fails, and in
    // the queue when it is cancelled.
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "cancelled while queued" : "ran and failed");
        auto released = std::make_shared<std::atomic<bool>>(false);  // outlives a late release
        // The deleter runs when the last copy of held goes. Its 300ms delay widens the gap in
        // which a job reported as ended too early would still show released as false.
        std::shared_ptr<int> held(new int(0), [released](int* p) {
            std::this_thread::sleep_for(300ms);
            delete p;
            *released = true;
        });
        Gate block;
        Job blocker = jobs->Submit({.lane = "gpu", .type = "video", .title = "occupe", .run = block.body()});
        // In the first round the blocker may finish at once and j runs. In the second it keeps the
        // lane's one worker, so j stays queued.
        if (!queued) block.open.Fire();
        Job j = jobs->Submit({.lane = "gpu", .type = "video", .title = "t", .run = [held](JobCtx&) -> Result<> {
                                  return Fail("RESTORE_NOT_A_PROJECT");
                              }});
        // Drops the test's own reference, leaving the one in the body. If j has already finished,
        // the deleter runs right here, before the waiter starts, so the check below holds either
        // way.
        held.reset();
        // Stays empty if Wait times out, which keeps a timeout apart from a job that ended with
        // its capture still held. Only the waiter writes it, and it is read after the join.
        std::optional<bool> releasedWhenSeen;
        // Started before the cancel below, so that it can already be waiting when the job settles.
        std::jthread waiter([&] {
            if (jobs->Wait(j.id, 10s)) releasedWhenSeen = released->load();
        });
        if (queued) {
            ASSERT_TRUE(testing::WaitFor([&] { return block.ran.load(); }));
            ASSERT_TRUE(jobs->Cancel(j.id));
            EXPECT_TRUE(*released) << "Cancel returned before the body's captures were gone";
            block.open.Fire();
        }
        waiter.join();
        EXPECT_EQ(releasedWhenSeen, true);
        EXPECT_EQ(jobs->Get(j.id)->status, queued ? "cancelled" : "failed");
        // The blocker's body points into block, which goes out of scope at the end of this round.
        ASSERT_TRUE(jobs->Wait(blocker.id, 10s));
        ASSERT_TRUE(testing::WaitFor([&] { return released->load(); }));
    }
}

TEST_F(JobsTest, QueuedInstallCanBePausedAndMissingIdsAreRefused) {
    Gate block;
    Job a = jobs->Submit({.lane = "net", .type = "video", .title = "a", .run = block.body()});
    // The net lane runs two jobs at a time, so a and b fill it and the install behind them stays
    // queued.
    Job b = jobs->Submit({.lane = "net", .type = "video", .title = "b", .run = block.body()});
    Job inst = jobs->Submit({.lane = "net", .type = "install", .title = "i", .run = block.body()});
    // Looks at b's status and not at block.ran, which a alone would already have set.
    ASSERT_TRUE(testing::WaitFor([&] { return jobs->Get(b.id)->status == "running"; }));
    EXPECT_TRUE(jobs->Pause(inst.id));
    EXPECT_EQ(jobs->Get(inst.id)->status, "paused");
    // A pause is not a failure, so it leaves no error code on the record.
    EXPECT_EQ(jobs->Get(inst.id)->error, "");
    EXPECT_FALSE(jobs->Cancel("j0"));
    EXPECT_FALSE(jobs->Pause("j0"));
    EXPECT_FALSE(jobs->Get("j0"));
    EXPECT_FALSE(jobs->Hide("j0"));
    block.open.Fire();
    // Both bodies use block, so they must end before it goes out of scope.
    jobs->Wait(a.id, 5s), jobs->Wait(b.id, 5s);
}

// Submits four jobs to each of four lane names, holds the first ones together on a signal, and
// records the highest number running at once per lane and the order of the starts.
TEST_F(JobsTest, LanesRunTheirWorkerCountInSubmissionOrder) {
    // Guards running, peak and order, which bodies on several workers change at once.
    std::mutex mu;
    std::map<std::string, int> running, peak;
    std::vector<std::string> order;
    CancelSignal go;
    // Lane and name are captured by value because they are parameters of this call. The other
    // captures are references to locals that outlive the jobs.
    auto body = [&](std::string lane, std::string name) {
        return [&, lane, name](JobCtx&) -> Result<> {
            {
                std::lock_guard l(mu);
                order.push_back(name);
                // The count goes up inside the max: with one cpu job running, a second makes
                // running 2 and peak max(1, 2) = 2.
                peak[lane] = std::max(peak[lane], ++running[lane]);
            }
            // Keeps the first jobs in place until go fires, so that the workers of a lane overlap.
            // Later bodies pass at once.
            go.WaitFor(5s);
            // Keeps later jobs overlapping for a moment too, so that a lane running too many would
            // show in peak.
            std::this_thread::sleep_for(20ms);
            std::lock_guard l(mu);
            --running[lane];
            return {};
        };
    };
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        for (std::string lane : {"gpu", "cpu", "net", "other"}) {
            std::string name = lane + std::to_string(i);
            ids.push_back(
                jobs->Submit(
                        {.lane = lane, .type = "t", .title = name, .run = body(lane == "other" ? "cpu" : lane, name)})
                    .id);
            // A lane name the engine does not know falls back to cpu. Its body counts under cpu as
            // well, so eight jobs share that lane and its limit of two.
            if (lane == "other") {
                EXPECT_EQ(jobs->Get(ids.back())->lane, "cpu");
            }
        }
    }
    // Gives the workers time to pick up their first jobs before go lets them through.
    std::this_thread::sleep_for(100ms);
    go.Fire();
    for (auto& id : ids) ASSERT_TRUE(jobs->Wait(id, 10s));
    EXPECT_EQ(peak["gpu"], 1);
    EXPECT_EQ(peak["cpu"], 2);
    EXPECT_EQ(peak["net"], 2);
    // Only gpu is checked for order: with one worker the starts follow the queue exactly, while
    // two workers may reach the lock in either order.
    std::vector<std::string> gpuOrder;
    for (auto& n : order)
        if (n.starts_with("gpu")) gpuOrder.push_back(n);
    EXPECT_EQ(gpuOrder, (std::vector<std::string>{"gpu0", "gpu1", "gpu2", "gpu3"}));
}

TEST_F(JobsTest, RestartMarksUnfinishedJobsInterrupted) {
    Gate block;
    Job done =
        jobs->Submit({.lane = "gpu", .type = "image", .title = "d", .run = [](JobCtx&) -> Result<> { return {}; }});
    ASSERT_TRUE(jobs->Wait(done.id, 5s));
    // This job and the next share a gate that is never fired, so one stays running and the other
    // queued in the gpu lane.
    Job running = jobs->Submit({.lane = "gpu", .type = "image", .title = "r", .run = block.body()});
    Job queued = jobs->Submit({.lane = "gpu", .type = "image", .title = "q", .run = block.body()});
    ASSERT_TRUE(testing::WaitFor([&] { return block.ran.load(); }));
    // The file as a crash would leave it.
    auto crashed = home.Path() / "after-crash";
    ASSERT_TRUE(MakeDirs(crashed));
    // The copy gets its own folder because the first engine is still alive and writing to the
    // original.
    std::filesystem::copy_file(jobs->Path(), crashed / "jobs.json");

    auto again = Jobs::Open(crashed / "jobs.json", crashed / "logs");
    auto list = again->List("", 50);
    // List gives the newest first: the queued job, the running one, then the one that was done.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, queued.id);
    EXPECT_EQ(list[0].status, "interrupted");
    EXPECT_EQ(list[0].error, "APP_RESTARTED");
    EXPECT_EQ(list[1].status, "interrupted");
    EXPECT_EQ(list[1].error, "APP_RESTARTED");
    EXPECT_EQ(list[2].status, "done");
    EXPECT_EQ(list[2].error, "");
    EXPECT_FALSE(again->Busy("gpu")) << "nothing is run again";

    // Ending the engine under a running body leaves the record running, so it too reads as
    // interrupted next time.
    jobs.reset();
    // The gate was never opened, so the body could return only through its cancel signal. The
    // record must still come back as interrupted and not cancelled.
    EXPECT_TRUE(block.ran);
    // Reads the fixture's own file this time, left by an orderly close and not by the simulated
    // crash.
    auto third = open();
    EXPECT_EQ(third->Get(running.id)->status, "interrupted");
    EXPECT_EQ(third->Get(queued.id)->status, "interrupted");
}

TEST_F(JobsTest, UnreadableFileStartsEmptyAndIsReplaced) {
    // The engine goes before its file is overwritten, so it cannot write over the planted text.
    jobs.reset();
    ASSERT_TRUE(WriteFileAtomic(home.Path() / "support" / "jobs.json", "{not json"));
    jobs = open();
    EXPECT_TRUE(jobs->List("", 50).empty());
    Job j =
        jobs->Submit({.lane = "cpu", .type = "frames", .title = "f", .run = [](JobCtx&) -> Result<> { return {}; }});
    jobs->Wait(j.id, 5s);
    // file() has to parse to get here, so the new record replaced the bad text instead of being
    // added to it.
    EXPECT_EQ(file().Size(), 1u);
}

TEST_F(JobsTest, KeepsTheNewest300) {
    std::vector<std::string> ids;
    // One submission more than the 300 kept, so exactly the oldest job must drop out.
    for (int i = 0; i < 301; ++i)
        ids.push_back(jobs->Submit({.lane = i % 2 ? "cpu" : "net",
                                    .type = "frames",
                                    .title = std::to_string(i),
                                    .run = [](JobCtx&) -> Result<> { return {}; }})
                          .id);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 301u) << "ids are unique";
    // Starts at 1 because job 0 is the one that is dropped.
    for (size_t i = 1; i < ids.size(); ++i) jobs->Wait(ids[i], 10s);
    // The limit is far above 300, so the size shows what the engine kept and not where the list
    // was cut.
    auto list = jobs->List("", 1000);
    ASSERT_EQ(list.size(), 300u);
    EXPECT_EQ(list.front().id, ids.back());
    EXPECT_EQ(list.back().id, ids[1]);
    EXPECT_FALSE(jobs->Get(ids[0]));
    auto f = file();
    ASSERT_EQ(f.Size(), 300u);
    // The file runs oldest first, the reverse of List, so ids[1] is first here and last there.
    EXPECT_EQ(f.Items()[0]["id"].Str(), ids[1]);
    EXPECT_EQ(f.Items()[299]["id"].Str(), ids.back());
}

TEST_F(JobsTest, RecordsAreWrittenInTheirWireForm) {
    Job j = jobs->Submit({.lane = "gpu",
                          .type = "image",
                          .project = "p1",
                          .title = "Image",
                          .engine = "qwen-edit",
                          .run = [](JobCtx&) -> Result<> { return {}; }});
    // j is the copy taken at submission, so it reads queued even if a worker has already started
    // the job.
    EXPECT_EQ(j.status, "queued");
    EXPECT_EQ(j.progress, -1);
    EXPECT_TRUE(j.id.starts_with("j"));
    // The limit of 11 characters includes the leading j.
    EXPECT_LE(j.id.size(), 11u);
    EXPECT_FALSE(j.created.IsZero());
    jobs->Wait(j.id, 5s);
    std::string text = *ReadFile(jobs->Path());
    // Fixes the key order and the absence of spaces as well as the values. The match stops at the
    // opening quote of created because the time changes from run to run.
    EXPECT_THAT(
        text,
        HasSubstr(
            R"("lane":"gpu","type":"image","project":"p1","title":"Image","engine":"qwen-edit","cloud":false,"status":"done","progress":1,"detail":"","outputs":[],"created":")"));
    // The optional keys are left out when they hold nothing; the downloads test shows attempt and
    // hidden written when set.
    EXPECT_THAT(text, Not(HasSubstr("\"error\"")));
    EXPECT_THAT(text, Not(HasSubstr("\"attempt\"")));
    EXPECT_THAT(text, Not(HasSubstr("\"hidden\"")));
    // Only the owner may read or write the file. The mask keeps the plain permission bits and
    // ignores special ones such as setuid.
    EXPECT_EQ(std::filesystem::status(jobs->Path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Submit accepts an empty body. The job then fails when run, with the same prefix as a body
    // that throws.
    Job q = jobs->Submit({.lane = "gpu", .type = "image", .title = "never", .run = {}});
    auto failed = jobs->Wait(q.id, 5s);
    EXPECT_EQ(failed->status, "failed");
    EXPECT_THAT(failed->error, ::testing::StartsWith("PANIC: "));
    // Compares just the first four characters, which is enough to show that both times are written
    // in the same form. Index 1 is this second job, since the file is oldest first.
    EXPECT_EQ(file().Items()[1]["started"].Str().substr(0, 4), file().Items()[1]["created"].Str().substr(0, 4));
}

// Fills the engine with six known jobs, then checks each filter, the paging and the total against
// a table.
TEST_F(JobsTest, PageFiltersCountsAndCuts) {
    struct Spec {
        const char* project;
        const char* type;
        const char* title;
        const char* engine;
        bool fail;
    };
    // The position here is the index used in the expected lists: 0 to 4 for these, and 5 for the
    // job added later behind a gate.
    const Spec specs[] = {
        {"p1", "image", "Image de départ", "qwen-edit", false},
        {"p1", "video", "Plan 1", "wan5b", true},
        {"p2", "video", "Plan 2", "replicate", false},
        {"", "install", "Installation · ComfyUI", "comfyui", false},
        {"p1", "render", "RENDU FINAL", "", false},
    };
    std::vector<std::string> ids;
    for (auto& s : specs) {
        // Copied out so that the body can capture the flag by value.
        bool fail = s.fail;
        ids.push_back(jobs->Submit({.lane = "cpu",
                                    .type = s.type,
                                    .project = s.project,
                                    .title = s.title,
                                    .engine = s.engine,
                                    .run = [fail](JobCtx&) -> Result<> { return fail ? Fail("X") : Result<>{}; }})
                          .id);
        // Waiting for each one leaves these five settled, so the job held below is the only active
        // one.
        jobs->Wait(ids.back(), 5s);
    }
    Gate block;
    ids.push_back(
        jobs->Submit({.lane = "cpu", .type = "video", .project = "p1", .title = "Plan 3", .run = block.body()}).id);
    ASSERT_TRUE(testing::WaitFor([&] { return block.ran.load(); }));

    // A filter with a window, and the page it must give.
    struct PageCase {
        JobFilter f;
        size_t offset, limit;
        std::vector<int> want;  // indexes into ids, newest first
        // Counts the matches before offset and limit are applied.
        size_t total;
    };
    // Videos match 5, 2 and 1, so offset 1 with limit 1 gives just 2, with a total of 3. An offset
    // past the end gives an empty page but still the full total. The text search trims spaces,
    // ignores case even on accented letters, and looks in the engine as well as the title. Filters
    // given together must all match.
    const PageCase cases[] = {
        {{}, 0, 100, {5, 4, 3, 2, 1, 0}, 6},
        {{}, 2, 2, {3, 2}, 6},
        {{}, 10, 2, {}, 6},
        {{.project = "p1"}, 0, 100, {5, 4, 1, 0}, 4},
        {{.status = "active"}, 0, 100, {5}, 1},
        {{.status = "failed"}, 0, 100, {1}, 1},
        {{.type = "video"}, 1, 1, {2}, 3},
        {{.q = "  comfyui "}, 0, 100, {3}, 1},
        {{.q = "DÉPART"}, 0, 100, {0}, 1},
        {{.q = "rendu final"}, 0, 100, {4}, 1},
        {{.q = "wan5b"}, 0, 100, {1}, 1},
        {{.project = "p1", .type = "video", .q = "plan"}, 0, 100, {5, 1}, 2},
    };
    for (auto& c : cases) {
        auto page = jobs->Page(c.f, c.offset, c.limit);
        std::vector<std::string> want, got;
        for (int i : c.want) want.push_back(ids[i]);
        for (auto& j : page.items) got.push_back(j.id);
        // The message prints the filter and offset, which tells the rows apart when one fails.
        EXPECT_EQ(got, want) << c.f.project << "|" << c.f.status << "|" << c.f.type << "|" << c.f.q << "|" << c.offset;
        EXPECT_EQ(page.total, c.total);
    }
    // The limit applies after the project filter: p1 has jobs 5, 4, 1 and 0, and the newest two
    // remain.
    auto p1 = jobs->List("p1", 2);
    ASSERT_EQ(p1.size(), 2u);
    EXPECT_EQ(p1[0].id, ids[5]);
    EXPECT_EQ(p1[1].id, ids[4]);
    // The held body uses block, so it is released and waited for before the gate goes out of
    // scope.
    block.open.Fire();
    jobs->Wait(ids[5], 5s);
}

TEST_F(JobsTest, DownloadsShowUnfinishedVisibleInstalls) {
    Gate block;
    // The title doubles as the engine, and the test later compares by title. The attempt of 1 is
    // there to be found in the file.
    auto install = [&](const char* title, JobBody body) {
        return jobs
            ->Submit({.lane = "net", .type = "install", .title = title, .engine = title, .attempt = 1, .run = body})
            .id;
    };
    // Makes a body that returns r at once, for jobs that should settle without a gate.
    auto now = [](Result<> r) { return [r](JobCtx&) { return r; }; };
    std::string done = install("done", now({})), failed = install("failed", now(Fail("INSTALL_INCOMPLETE:x")));
    jobs->Wait(done, 5s), jobs->Wait(failed, 5s);
    // The two net workers take this job and the next one, so the two after them queue up.
    std::string cancelled = install("cancelled", block.body());
    std::string paused = install("paused", block.body());
    std::string queued = install("queued", block.body());
    std::string hidden = install("hidden", now(Fail("X")));
    ASSERT_TRUE(testing::WaitFor([&] { return jobs->Get(paused)->status == "running"; }));
    EXPECT_TRUE(jobs->Cancel(cancelled));
    EXPECT_TRUE(jobs->Pause(paused));
    // Cancelling and pausing freed both workers. The job titled queued takes one and blocks on the
    // gate, while hidden fails on the other, so despite its title the former has already been
    // picked up.
    ASSERT_TRUE(testing::WaitFor([&] { return jobs->Get(hidden)->status == "failed"; }));
    auto h = jobs->Hide(hidden);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->hidden);
    // A failed job of another type, which must not show among the downloads.
    Job other = jobs->Submit({.lane = "net", .type = "backup", .title = "b", .run = now(Fail("X"))});
    jobs->Wait(other.id, 5s);

    std::vector<std::string> got;
    for (auto& j : jobs->Downloads()) got.push_back(j.title);
    // Newest first. The done, cancelled and hidden installs are left out, and so is the backup.
    EXPECT_EQ(got, (std::vector<std::string>{"queued", "paused", "failed"}));
    // Seven is the six installs plus the backup.
    EXPECT_EQ(jobs->List("", 50).size(), 7u) << "hidden jobs stay in the job list";
    EXPECT_THAT(*ReadFile(jobs->Path()), HasSubstr("\"attempt\":1,\"hidden\":true"));
    jobs->Cancel(queued);
}

// The view names the statuses it shows: a record the engine never wrote (an older or edited
// file) stays out of it.
TEST_F(JobsTest, DownloadsShowOnlyTheirStatusesFromTheFile) {
    jobs.reset();
    // The array is built as text, since the engine itself would not produce some of these
    // statuses. The growing length of the string serves as a distinct id for each record.
    std::string list = "[";
    for (auto st : {"failed", "interrupted", "paused", "done", "cancelled", "stopped", ""})
        list += fmt::format(R"({{"id":"j{}","lane":"net","type":"install","title":"{}","status":"{}"}},)", list.size(),
                            st, st);
    // Turns the comma after the last record into the closing bracket.
    list.back() = ']';
    ASSERT_TRUE(WriteFileAtomic(home.Path() / "support" / "jobs.json", list));
    jobs = open();
    // All seven records load, including those with an unknown or empty status; only the downloads
    // view filters them.
    ASSERT_EQ(jobs->List("", 50).size(), 7u);
    std::vector<std::string> got;
    for (auto& j : jobs->Downloads()) got.push_back(j.status);
    // The reverse of the file order, since the last record in the file counts as the newest.
    EXPECT_EQ(got, (std::vector<std::string>{"paused", "interrupted", "failed"}));
}

TEST_F(JobsTest, TailGivesTheLastBytesOfTheLog) {
    // Longer than the 65536 bytes asked for below, so Tail has to cut. With the 11-byte time
    // prefix, FIN and the newline, the line is 70015 bytes, and the cut falls among the x's.
    std::string big(70000, 'x');
    big += "FIN";
    Job j = jobs->Submit({.lane = "cpu", .type = "render", .title = "r", .run = [&](JobCtx& ctx) -> Result<> {
                              ctx.Logf("{}", big);
                              return {};
                          }});
    jobs->Wait(j.id, 5s);
    std::string tail = jobs->Tail(j.id, 65536);
    EXPECT_EQ(tail.size(), 65536u);
    EXPECT_TRUE(tail.ends_with("xxFIN\n"));
    // Four bytes are exactly FIN and the newline, so the count is in bytes and includes the line
    // end.
    EXPECT_EQ(jobs->Tail(j.id, 4), "FIN\n");
    EXPECT_EQ(jobs->LogPath(j.id), home.Path() / "logs" / "jobs" / (j.id + ".log"));
    EXPECT_EQ(std::filesystem::status(jobs->LogPath(j.id)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // An id that names no job gives empty text, and so does one made of path steps.
    EXPECT_EQ(jobs->Tail("jnothere", 100), "");
    EXPECT_EQ(jobs->Tail("../../etc/passwd", 100), "");
}

}  // namespace
}  // namespace studio

namespace studio {
namespace {

// Memory the test hands out and takes back, read by the engine as it reads the kernel's figure.
struct StandInMemory {
    // Atomic because the test changes it while engine threads read it.
    std::atomic<uint64_t> free{0};
    // The source captures this, so the object must outlive the engine's use of it. It always gives
    // a value; tests of unreadable memory pass their own source that gives none.
    Jobs::MemorySource source() {
        return [this] { return std::optional<uint64_t>(free.load()); };
    }
};

// Decimal gigabytes, so 18 * GB appears as 18.0 in the messages.
constexpr uint64_t GB = 1'000'000'000;

// Adds jobs that declare how much memory they need and a free figure the test controls, so a job
// can be held in its lane and let go on demand.
class MemoryWaitTest : public JobsTest {
  protected:
    // Set before a test submits anything, so the first job is already judged by the test's figure.
    MemoryWaitTest() { jobs->SetMemorySource(memory.source()); }
    // The body points into g, so the gate must outlive the job.
    Job engineJob(Gate& g, uint64_t need) {
        return jobs->Submit(
            {.lane = "gpu", .type = "video", .title = "Plan", .engine = "wan5b", .memory = need, .run = g.body()});
    }
    // Polls for the exact text, so the figures in it are checked too. The job must exist, as the
    // result of Get is dereferenced unchecked.
    bool waitingWith(const Job& j, const std::string& detail) {
        return testing::WaitFor([&] { return jobs->Get(j.id)->detail == detail; }, 3s);
    }
    ~MemoryWaitTest() override { jobs.reset(); }  // joins the workers before the memory goes

    // Members of a derived class are destroyed before those of its base, so without the reset
    // above this would go while the engine could still read it.
    StandInMemory memory;
};

TEST_F(MemoryWaitTest, WaitsWithItsReasonAndStartsWhenMemoryIsFreed) {
    memory.free = 18 * GB;
    Gate big;
    Job j = engineJob(big, 24 * GB);
    ASSERT_TRUE(waitingWith(j, "En attente de mémoire : 18.0 Go libres, 24.0 Go nécessaires"));
    Job waiting = *jobs->Get(j.id);
    EXPECT_EQ(waiting.status, "queued");
    EXPECT_EQ(waiting.detailKey, "waitMemory");
    // The same figures as in the text, kept apart as strings with one decimal.
    EXPECT_EQ(waiting.detailArgs, (std::map<std::string, std::string>{{"free", "18.0"}, {"need", "24.0"}}));
    EXPECT_TRUE(waiting.started.IsZero());
    // A job held back for memory still makes its lane busy, though none is running.
    EXPECT_TRUE(jobs->Busy("gpu"));
    // It waits in its lane: a job behind it, needing nothing, waits too.
    Job behind =
        jobs->Submit({.lane = "gpu", .type = "image", .title = "i", .run = [](JobCtx&) -> Result<> { return {}; }});
    memory.free = 20 * GB;
    // Leaves time for a wrong start to show: 20 is still short of 24, and changing the figure
    // tells the engine nothing.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(big.ran);
    EXPECT_EQ(jobs->Get(behind.id)->status, "queued");

    // The services' button frees memory, exactly what it needs: the job starts at once, not at
    // the next periodic look.
    memory.free = 24 * GB;
    // Taken before the call, so the measured time covers the whole way from the notice to the body
    // running.
    auto freedAt = std::chrono::steady_clock::now();
    jobs->MemoryFreed();
    ASSERT_TRUE(testing::WaitFor([&] { return big.ran.load(); }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - freedAt, Jobs::kMemoryRecheck);
    Job running = *jobs->Get(j.id);
    EXPECT_EQ(running.status, "running");
    EXPECT_EQ(running.detail, "") << "the reason goes once it runs";
    EXPECT_EQ(running.detailKey, "");
    big.open.Fire();
    EXPECT_EQ(jobs->Wait(j.id, 5s).value_or(Job{}).status, "done");
    EXPECT_EQ(jobs->Wait(behind.id, 5s).value_or(Job{}).status, "done");
}

TEST_F(MemoryWaitTest, AnotherJobEndingOrTheNextLookStartsIt) {
    // Another job ends: what it held is free, and the waiting job looks again.
    memory.free = 2 * GB;
    Gate a, b;
    Job first = engineJob(a, 8 * GB);
    ASSERT_TRUE(waitingWith(first, "En attente de mémoire : 2.0 Go libres, 8.0 Go nécessaires"));
    // Raises the figure from 2 to 10 inside the body. The job's end is then what makes the waiting
    // one, which needs 8, look again.
    Job other = jobs->Submit({.lane = "cpu", .type = "render", .title = "r", .run = [this](JobCtx&) -> Result<> {
                                  memory.free = 10 * GB;
                                  return {};
                              }});
    EXPECT_EQ(jobs->Wait(other.id, 5s).value_or(Job{}).status, "done");
    ASSERT_TRUE(testing::WaitFor([&] { return a.ran.load(); }, 2s));
    a.open.Fire();
    ASSERT_TRUE(jobs->Wait(first.id, 5s));

    // Memory freed outside the studio, with no one telling: the periodic look finds it.
    memory.free = 1 * GB;
    Job second = engineJob(b, 4 * GB);
    ASSERT_TRUE(waitingWith(second, "En attente de mémoire : 1.0 Go libres, 4.0 Go nécessaires"));
    memory.free = 5 * GB;
    // No call announces this change, so the limit allows one full recheck interval plus some
    // slack.
    EXPECT_TRUE(testing::WaitFor([&] { return b.ran.load(); }, Jobs::kMemoryRecheck + 3s));
    b.open.Fire();
    EXPECT_EQ(jobs->Wait(second.id, 5s).value_or(Job{}).status, "done");
}

TEST_F(MemoryWaitTest, CancelledWhileWaitingNeverRunsAndFreesTheLane) {
    memory.free = 1 * GB;
    Gate g;
    Job j = engineJob(g, 24 * GB);
    ASSERT_TRUE(waitingWith(j, "En attente de mémoire : 1.0 Go libres, 24.0 Go nécessaires"));
    // Free memory stays at 1, so the cancel alone has to end the wait.
    ASSERT_TRUE(jobs->Cancel(j.id));
    auto cancelled = jobs->Wait(j.id, 1s);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, "cancelled");
    EXPECT_TRUE(cancelled->started.IsZero());
    // Needs no memory and uses the same single-worker lane, so it can finish only if the cancelled
    // job no longer blocks it.
    Job next =
        jobs->Submit({.lane = "gpu", .type = "image", .title = "i", .run = [](JobCtx&) -> Result<> { return {}; }});
    EXPECT_EQ(jobs->Wait(next.id, 2s).value_or(Job{}).status, "done") << "the worker went past the cancelled job";
    EXPECT_FALSE(g.ran);
}

TEST_F(MemoryWaitTest, MoreThanTheMachineHasFailsAtOnceWhileWhatFitsTheTotalWaits) {
    StandInMemory total;
    total.free = 16 * GB;
    memory.free = 4 * GB;
    // The second source gives the machine's total: a need above it can never be met, while one
    // above the free figure alone may be met later.
    jobs->SetMemorySource(memory.source(), total.source());
    Gate never, fits;
    // 24 is more than the total of 16, so the job fails during Submit without entering its lane.
    Job tooLarge = engineJob(never, 24 * GB);
    EXPECT_EQ(tooLarge.status, "failed") << "the copy the caller replies with says so already";
    // The code carries the need and then the total, both in gigabytes with one decimal.
    EXPECT_EQ(tooLarge.error, "MEMORY_TOO_LARGE:24.0:16.0");
    auto failed = jobs->Wait(tooLarge.id, 1s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, "failed");
    EXPECT_TRUE(failed->started.IsZero());
    EXPECT_FALSE(failed->ended.IsZero());
    EXPECT_FALSE(jobs->Busy("gpu")) << "it holds no place in its lane";
    EXPECT_FALSE(jobs->Cancel(tooLarge.id));

    // Within the total but more than is free now: it waits as before, and runs once freed.
    Job waits = engineJob(fits, 12 * GB);
    ASSERT_TRUE(waitingWith(waits, "En attente de mémoire : 4.0 Go libres, 12.0 Go nécessaires"));
    memory.free = 14 * GB;
    jobs->MemoryFreed();
    ASSERT_TRUE(testing::WaitFor([&] { return fits.ran.load(); }, 3s));
    fits.open.Fire();
    EXPECT_EQ(jobs->Wait(waits.id, 5s).value_or(Job{}).status, "done");
    EXPECT_FALSE(never.ran);

    // Exactly the total fits; a total that cannot be read fails nothing.
    memory.free = 16 * GB;
    Gate whole, unknown;
    // Opened before the jobs are submitted, so their bodies return as soon as they start.
    whole.open.Fire(), unknown.open.Fire();
    // Need, total and free are all 16 here, so both comparisons must accept equality.
    EXPECT_EQ(jobs->Wait(engineJob(whole, 16 * GB).id, 5s)->status, "done");
    // The total now gives no value, so a need of 40, well over the earlier 16, is judged by free
    // memory alone.
    jobs->SetMemorySource(memory.source(), [] { return std::optional<uint64_t>(); });
    memory.free = 40 * GB;
    EXPECT_EQ(jobs->Wait(engineJob(unknown, 40 * GB).id, 5s)->status, "done");

    // The record is kept as failed across a restart, with its code.
    jobs.reset();
    auto reopened = open();
    // Get must still find the record, so a job refused at submission is saved like any other.
    EXPECT_EQ(reopened->Get(tooLarge.id)->error, "MEMORY_TOO_LARGE:24.0:16.0");
}

TEST_F(MemoryWaitTest, UnknownMemoryOrNoNeedDoesNotHoldAJob) {
    // Zero is a known figure, unlike the empty value further down, so this job starts only because
    // it asks for nothing.
    memory.free = 0;
    Job none =
        jobs->Submit({.lane = "gpu", .type = "image", .title = "i", .run = [](JobCtx&) -> Result<> { return {}; }});
    EXPECT_EQ(jobs->Wait(none.id, 2s).value_or(Job{}).status, "done")
        << "a job needing nothing starts with no memory free";
    // An empty value means the figure could not be read, and the 24 GB job below must then start
    // without waiting.
    jobs->SetMemorySource([] { return std::optional<uint64_t>(); });
    Gate g;
    g.open.Fire();
    Job unknown = engineJob(g, 24 * GB);
    EXPECT_EQ(jobs->Wait(unknown.id, 2s).value_or(Job{}).status, "done")
        << "memory that cannot be read holds nothing back";
}

}  // namespace
}  // namespace studio

namespace studio {
namespace {

// The graphics processor's one slot, taken by a body of another lane as a ComfyUI job on the
// studio's own server does, and by every gpu-lane job for its whole run.
TEST_F(MemoryWaitTest, OneSlotForTheGraphicsProcessorAcrossLanes) {
    // Enough for every need but the last one, so until then only the slot can hold a job back.
    memory.free = 40 * GB;
    CancelSignal leave;
    // -1 means the body has not tried yet; after that it is 1 for taken and 0 for refused.
    std::atomic<int> held{-1};
    Job placed = jobs->Submit({.lane = "comfy", .type = "image", .title = "i", .run = [&](JobCtx& ctx) -> Result<> {
                                   held = ctx.TryHoldGpu(32 * GB);
                                   // This wait does not watch the cancel signal, so the body ends
                                   // only once leave fires.
                                   leave.Wait();
                                   ctx.ReleaseGpu();
                                   return {};
                               }});
    // The slot must be taken before the gpu jobs are submitted, or one of them could get it first.
    ASSERT_TRUE(testing::WaitFor([&] { return held.load() == 1; }, 3s));
    Gate cancelled, engine;
    Job first = engineJob(cancelled, 4 * GB), second = engineJob(engine, 4 * GB);
    // Leaves time for a gpu job to start wrongly; memory is ample, so only the slot keeps it
    // queued.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(jobs->Get(first.id)->status, "queued") << "a gpu-lane job waits for the slot";
    ASSERT_TRUE(jobs->Cancel(first.id));  // and can be cancelled while it waits
    EXPECT_EQ(jobs->Wait(first.id, 1s).value_or(Job{}).status, "cancelled");
    EXPECT_FALSE(cancelled.ran);
    EXPECT_FALSE(engine.ran);
    leave.Fire();  // the body gives the slot back before it ends
    // With the first job cancelled, the worker goes on to the second, which takes the slot as soon
    // as it is given back.
    ASSERT_TRUE(testing::WaitFor([&] { return engine.ran.load(); }, 3s));

    // Held by the gpu lane now: a body elsewhere cannot take it; with it free, memory decides.
    std::atomic<int> busy{-1}, shortOfMemory{-1};
    // Makes a single attempt from a cpu-lane body and waits for that job to end. This is also why
    // out can be captured by reference.
    auto tryOnce = [&](std::atomic<int>& out, uint64_t need) {
        Job j = jobs->Submit({.lane = "cpu", .type = "t", .title = "t", .run = [&out, need](JobCtx& ctx) -> Result<> {
                                  out = ctx.TryHoldGpu(need);
                                  return {};
                              }});
        return jobs->Wait(j.id, 3s);
    };
    ASSERT_TRUE(tryOnce(busy, 1 * GB));
    // 1 GB fits easily in the 40 free, so the refusal can only come from the slot being held.
    EXPECT_EQ(busy.load(), 0);
    engine.open.Fire();
    // The job's end gives the slot back, which the next check relies on.
    ASSERT_EQ(jobs->Wait(second.id, 3s).value_or(Job{}).status, "done");
    EXPECT_FALSE(jobs->GpuHeld());
    // The slot is free now, so a need of 64 against 40 makes memory the only reason to refuse.
    auto waited = tryOnce(shortOfMemory, 64 * GB);
    ASSERT_TRUE(waited);
    EXPECT_EQ(shortOfMemory.load(), 0);
    // The refused attempt writes its reason on the record, and it is still there after the body
    // has ended well.
    EXPECT_EQ(waited->detailKey, "waitMemory");
    // An attempt refused for memory must not keep the slot.
    EXPECT_FALSE(jobs->GpuHeld());
    ASSERT_EQ(jobs->Wait(placed.id, 3s).value_or(Job{}).status, "done");
}

}  // namespace
}  // namespace studio
