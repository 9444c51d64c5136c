// GET /api/components, the install endpoint and the downloads view through the whole handler,
// with the install scripts run by zsh against stand-in tools.
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/json.h"
#include "studio/api/routes_testing.h"
#include "studio/jobs/jobs.h"
#include "studio/testing/testing.h"

using namespace std::chrono_literals;

namespace studio::api {
namespace {

namespace fs = std::filesystem;
const fs::path kStubs = fs::path(ORVALIS_SOURCE_DIR) / "src/studio/components/testdata/stubs";

class DownloadRoutes : public studio::testing::RoutesTest {
  protected:
    void SetUp() override {
        for (auto [k, v] : {std::pair{"STUB_DIR", kStubs.string()}, {"PATH", std::string("/usr/bin:/bin")}}) {
            const char* old = std::getenv(k);
            // Copied into a string before setenv runs, which may invalidate the pointer getenv
            // gave. The null check covers an unset variable, since building a string from null is
            // undefined.
            saved_.emplace_back(k, old ? old : "");
            ::setenv(k, v.c_str(), 1);
        }
        // startSlowInstall sets three of these and TearDown puts back only the names in saved_, so
        // a slow download from one test would otherwise carry into the next in the same process.
        for (auto var : {"HF_BYTES", "HF_CHUNKS", "HF_DELAY", "HF_REPO_FILES", "HF_FAIL", "UV_FAIL"}) ::unsetenv(var);
        RoutesTest::SetUp();
        models_ = studio_->cfg->Get().modelsRoot;
    }
    void TearDown() override {
        RoutesTest::TearDown();
        for (auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
    }
    // Two files are enough for wan-env to count as installed. copy_file throws when the target
    // exists, so call this once per models folder.
    void haveWanEnv() {
        fs::create_directories(models_ + "/wan-env/bin");
        fs::copy_file(kStubs / "python", models_ + "/wan-env/bin/python");
        fs::copy_file(kStubs / "hf", models_ + "/wan-env/bin/hf");
    }
    studio::testing::Reply post(const std::string& p) {
        return studio::testing::Send({.method = "POST", .url = Url(p)});
    }
    std::vector<std::string> downloads() {
        auto v = Body(Get("/api/downloads"));
        std::vector<std::string> ids;
        for (auto& j : v["items"].Items()) ids.push_back(j["id"].Str());
        return ids;
    }
    // An install that runs until stopped: the voice model, downloading slowly.
    std::string startSlowInstall() {
        haveWanEnv();
        ::setenv("HF_BYTES", "1000000", 1), ::setenv("HF_CHUNKS", "100", 1), ::setenv("HF_DELAY", "0.1", 1);
        // Posted after the HF_ variables are set, because a child process takes its environment
        // when it starts.
        auto r = post("/api/components/voice-local/install");
        EXPECT_EQ(r.status, 202) << r.body;
        std::string id = Body(r)["id"].Str();
        // The POST answers while the job may still be queued. Waiting for running makes the later
        // pause hit a live script.
        testing::WaitFor([&] { return studio_->jobs->Get(id)->status == "running"; });
        return id;
    }

    std::vector<std::pair<std::string, std::string>> saved_;
    std::string models_;
};

TEST_F(DownloadRoutes, ComponentsAndInstallRequests) {
    auto r = Get("/api/components");
    ASSERT_EQ(r.status, 200);
    json::Value list = Body(r);
    // Bound once by reference, so after list is assigned again below, l reads the new answer.
    const json::Value& l = list;
    ASSERT_EQ(list.Size(), 14u);
    EXPECT_EQ(l[size_t(0)]["id"].Str(), "ffmpeg");
    // Nothing to list is null rather than an empty array, here for deps and further down for
    // missing.
    EXPECT_TRUE(l[size_t(0)]["deps"].IsNull());
    EXPECT_EQ(l[size_t(3)]["id"].Str(), "wan-env");
    EXPECT_FALSE(l[size_t(3)]["installed"].Boolean());
    EXPECT_EQ(l[size_t(3)]["missing"][size_t(0)].Str(), models_ + "/wan-env/bin/python");

    haveWanEnv();
    // The same server reports the change at its next request, so the installed state is not fixed
    // at startup.
    list = Body(Get("/api/components"));
    EXPECT_TRUE(l[size_t(3)]["installed"].Boolean());
    EXPECT_TRUE(l[size_t(3)]["missing"].IsNull());

    auto bad = post("/api/components/nope/install");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(Body(bad)["error"]["code"].Str(), "COMPONENT_UNKNOWN");

    auto ok = post("/api/components/voice-local/install");
    ASSERT_EQ(ok.status, 202);
    auto job = Body(ok);
    EXPECT_EQ(job["type"].Str(), "install");
    EXPECT_EQ(job["status"].Str(), "queued");
    EXPECT_EQ(job["attempt"].Integer(), 1);
    EXPECT_EQ(studio_->jobs->Wait(job["id"].Str(), 30s)->status, "done");
    EXPECT_TRUE(downloads().empty()) << "done installs leave the view";
}

TEST_F(DownloadRoutes, PauseResumeDismissAndRefusals) {
    std::string id = startSlowInstall();
    EXPECT_EQ(downloads(), std::vector<std::string>{id});

    auto paused = post("/api/downloads/" + id + "/pause");
    EXPECT_EQ(paused.body, "{\"ok\":true}\n");
    // value_or turns a wait that yields nothing into a blank Job, so the check fails on its status
    // instead of reading an empty optional.
    EXPECT_EQ(studio_->jobs->Wait(id, 30s).value_or(Job{}).status, "paused");
    EXPECT_EQ(post("/api/downloads/" + id + "/pause").body, "{\"ok\":false}\n");
    // Retry makes a new job rather than reviving the old one: the attempt goes from 1 to 2 and the
    // id changes.
    EXPECT_EQ(Body(post("/api/downloads/" + id + "/retry"))["attempt"].Integer(), 2) << "retry works on paused too";
    auto items = downloads();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_NE(items[0], id) << "the paused job left the view";
    std::string second = items[0];

    // Dismissing the running attempt stops its script and hides it.
    testing::WaitFor([&] { return studio_->jobs->Get(second)->status == "running"; });
    auto dismissed = post("/api/downloads/" + second + "/dismiss");
    EXPECT_EQ(dismissed.body, "{\"ok\":true}\n");
    auto gone = studio_->jobs->Wait(second, 30s);
    EXPECT_EQ(gone->status, "cancelled");
    EXPECT_TRUE(gone->hidden);
    EXPECT_TRUE(downloads().empty());
    EXPECT_EQ(Body(Get("/api/jobs"))[size_t(0)]["id"].Str(), second) << "still in the job list";

    struct Case {
        std::string path;
        long status;
        const char* code;
    };
    // A job that is no install. The downloads endpoints must answer for it as for an unknown id.
    Job backup = studio_->jobs->Submit(
        {.lane = "net", .type = "backup", .title = "b", .run = [](JobCtx&) -> Result<> { return {}; }});
    studio_->jobs->Wait(backup.id, 5s);
    // 400 is for an install that exists but was cancelled, 404 JOB_NOT_FOUND for an id that is
    // unknown or not an install, and plain NOT_FOUND for an action that has no route.
    const Case cases[] = {
        {"/api/downloads/" + second + "/retry", 400, "JOB_NOT_RETRYABLE"},  // cancelled
        {"/api/downloads/jmissing/resume", 404, "JOB_NOT_FOUND"},
        {"/api/downloads/" + backup.id + "/retry", 404, "JOB_NOT_FOUND"},
        {"/api/downloads/" + backup.id + "/dismiss", 404, "JOB_NOT_FOUND"},
        {"/api/downloads/jmissing/dismiss", 404, "JOB_NOT_FOUND"},
        {"/api/downloads/" + id + "/restart", 404, "NOT_FOUND"},
    };
    for (auto& c : cases) {
        auto r = post(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(Body(r)["error"]["code"].Str(), c.code) << c.path;
    }
    EXPECT_FALSE(studio_->jobs->Get(backup.id)->hidden);
}

}  // namespace
}  // namespace studio::api
