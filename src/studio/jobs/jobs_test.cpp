#include "studio/jobs/jobs.h"

#include <gtest/gtest.h>

#include "studio/core/fs.h"
#include "studio/jobs/job_ctx.h"
#include "studio/testing/testing.h"

using namespace std::chrono_literals;

namespace studio {
namespace {

TEST(Jobs, SmokeRunsABody) {
    testing::TempHome home;
    auto jobs = Jobs::Open(home.path() / "jobs.json", home.path() / "logs");
    Job j = jobs->Submit({.Lane = "net", .Type = "image", .Title = "t", .run = [](JobCtx& ctx) -> Result<> {
                              ctx.Progress(0.5, "moitié");
                              ctx.AddOutput("a.png");
                              return ctx.Run({.program = "sh", .args = {"-c", "echo hi"}});
                          }});
    EXPECT_EQ(j.Status, "queued");
    auto done = jobs->Wait(j.ID, 10s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->Status, "done") << done->Error;
    EXPECT_EQ(jobs->Tail(j.ID, 1000).substr(11), "$ sh -c echo hi\nhi\n");
}

}  // namespace
}  // namespace studio
