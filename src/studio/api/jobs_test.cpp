// The job endpoints through the whole handler.
#include <gtest/gtest.h>

#include "studio/app/studio.h"
#include "studio/core/json.h"
#include "studio/api/routes_testing.h"
#include "studio/jobs/job_ctx.h"
#include "studio/jobs/jobs.h"
#include "studio/testing/testing.h"

using namespace std::chrono_literals;

namespace studio::api {
namespace {

class JobRoutes : public studio::testing::RoutesTest {
  protected:
    // Uses EXPECT because a fatal assertion cannot leave a function that returns a value. A body
    // that does not parse yields an empty value, so the caller's checks fail without dereferencing
    // nothing.
    json::Value get(std::string_view p, long status = 200) {
        auto r = Get(p);
        EXPECT_EQ(r.status, status) << p << ": " << r.body;
        auto v = json::Parse(r.body);
        EXPECT_TRUE(v) << r.body;
        return v ? *v : json::Value();
    }
    // Waits up to 5 s for the job to end, so callers normally see a finished one. The default body
    // succeeds at once.
    std::string submit(
        std::string project, std::string type, JobBody body = [](JobCtx&) -> Result<> { return {}; }) {
        Job j = studio_->jobs->Submit({.lane = "cpu", .type = type, .project = project, .title = type, .run = body});
        studio_->jobs->Wait(j.id, 5s);
        return j.id;
    }
};

TEST_F(JobRoutes, ListAndPageClampTheirNumbers) {
    // Multiples of three go to p2, so of 60 jobs p2 gets 20 and p1 gets 40.
    for (int i = 0; i < 60; ++i) submit(i % 3 ? "p1" : "p2", "frames");
    struct Case {
        const char* path;
        size_t size;
    };
    // With 60 jobs stored, a size of 50 shows the default at work, while limit=200 is accepted and
    // returns all 60.
    const Case lists[] = {
        {"/api/jobs", 50},
        {"/api/jobs?limit=0", 50},
        {"/api/jobs?limit=-3", 50},
        {"/api/jobs?limit=201", 50},
        {"/api/jobs?limit=abc", 50},
        {"/api/jobs?limit=7", 7},
        {"/api/jobs?limit=200", 60},
        {"/api/jobs?project=p2&limit=100", 20},
        {"/api/jobs?project=none", 0},
    };
    for (auto& c : lists) {
        auto v = get(c.path);
        EXPECT_TRUE(v.IsArray()) << c.path;
        EXPECT_EQ(v.Size(), c.size) << c.path;
    }

    struct PageCase {
        const char* path;
        size_t items, total, offset, limit;
    };
    // The total counts the matches before paging: offset 55 leaves 5 of 60, and offset 100 leaves
    // none but still reports 60. No job is active because submit waited for each, and FRAMES finds
    // the lower-case title.
    const PageCase pages[] = {
        {"/api/jobs/page", 20, 60, 0, 20},
        {"/api/jobs/page?offset=-5", 20, 60, 0, 20},
        {"/api/jobs/page?limit=500", 20, 60, 0, 20},
        {"/api/jobs/page?limit=0", 20, 60, 0, 20},
        {"/api/jobs/page?offset=55&limit=100", 5, 60, 55, 100},
        {"/api/jobs/page?offset=x&limit=3", 3, 60, 0, 3},
        {"/api/jobs/page?project=p2&limit=100", 20, 20, 0, 100},
        {"/api/jobs/page?status=active", 0, 0, 0, 20},
        {"/api/jobs/page?status=done&type=frames&q=FRAMES", 20, 60, 0, 20},
        {"/api/jobs/page?offset=100", 0, 60, 100, 20},
    };
    for (auto& c : pages) {
        auto v = get(c.path);
        EXPECT_TRUE(v["items"].IsArray()) << c.path;
        EXPECT_EQ(v["items"].Size(), c.items) << c.path;
        EXPECT_EQ(v["total"].Integer(), static_cast<int64_t>(c.total)) << c.path;
        EXPECT_EQ(v["offset"].Integer(), static_cast<int64_t>(c.offset)) << c.path;
        EXPECT_EQ(v["limit"].Integer(), static_cast<int64_t>(c.limit)) << c.path;
    }
}

TEST_F(JobRoutes, OneJobItsLogAndCancel) {
    std::string id = submit("p1", "render", [](JobCtx& ctx) -> Result<> {
        ctx.Logf("rendu {}", 1);
        return {};
    });
    auto j = get("/api/jobs/" + id);
    EXPECT_EQ(j["id"].Str(), id);
    EXPECT_EQ(j["status"].Str(), "done");
    EXPECT_TRUE(j["outputs"].IsArray());
    // Only the end of the line is compared, since the log puts a prefix closed by a bracket before
    // the message.
    EXPECT_TRUE(get("/api/jobs/" + id + "/log")["log"].Str().ends_with("] rendu 1\n"));

    auto missing = get("/api/jobs/jnope", 404);
    EXPECT_EQ(missing["error"]["code"].Str(), "JOB_NOT_FOUND");
    EXPECT_EQ(get("/api/jobs/jnope/log")["log"].Str(), "");

    // The job has already ended, so there is nothing to cancel: the answer is still 200, with
    // false.
    auto r = studio::testing::Send({.method = "POST", .url = Url("/api/jobs/" + id + "/cancel")});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"cancelled\":false}\n");

    // Never fired in this test, so the body below returns on its own job's cancellation or after
    // 10 s. The 5 s wait further down is shorter on purpose: it can only succeed if the
    // cancellation woke the body.
    CancelSignal release;
    Job running =
        studio_->jobs->Submit({.lane = "gpu", .type = "video", .title = "v", .run = [release](JobCtx& ctx) -> Result<> {
                                   CancelSignal::WaitAny({release, ctx.Cancelled()}, 10s);
                                   return {};
                               }});
    r = studio::testing::Send({.method = "POST", .url = Url("/api/jobs/" + running.id + "/cancel")});
    EXPECT_EQ(r.body, "{\"cancelled\":true}\n");
    // The body returns success even when woken by the cancellation, so the status must come from
    // the cancel request and not from the body's result.
    EXPECT_EQ(studio_->jobs->Wait(running.id, 5s).value_or(Job{}).status, "cancelled");

    // The guard: a POST without the studio header is refused and cancels nothing.
    r = studio::testing::Send({.method = "POST", .url = Url("/api/jobs/" + id + "/cancel"), .studioHeader = false});
    EXPECT_EQ(r.status, 403);
}

}  // namespace
}  // namespace studio::api
