// POST /api/projects/{id}/share through the whole handler, up to the file on a private sshd.
#include <gtest/gtest.h>

#include <fstream>

#include "studio/app/studio.h"
#include "studio/backup/sshd_testing.h"
#include "studio/config/settings.h"
#include "studio/core/json.h"
#include "studio/api/routes_testing.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

using namespace std::chrono_literals;

namespace studio::api {
namespace {

namespace fs = std::filesystem;

// Gives each test a project p1 with one export, and share settings that lead to a private sshd, so
// a publication can run to its end.
class ShareRoutes : public studio::testing::RoutesTest {
  protected:
    void SetUp() override {
        // Before the studio starts its threads, so that they run in the server's namespace.
        sshd_ = std::make_unique<studio::testing::PrivateSshd>();
        RoutesTest::SetUp();
        fs::create_directories(www_);
        // The remote folder is a directory of this machine, which lets a test look for the
        // published file directly.
        share({.sshHost = "share-test", .remoteDir = www_.string(), .publicBaseUrl = "https://v.example.com"});
        auto p = studio_->projects->Create({.name = "p1"});
        // An exception here fails the test before its body runs, so no test goes on with half a
        // fixture.
        if (!p) throw std::runtime_error(p.error().text);
        auto f = studio_->projects->Root() / "p1" / "exports" / "Film Final.MP4";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a request reads it. It would not create a missing exports folder.
        std::ofstream(f) << "video";
    }
    // Replaces only the share part: Set takes a whole record, so the rest is copied from the
    // current one.
    void share(ShareSettings sh) {
        Settings s = studio_->cfg->Get();
        s.share = std::move(sh);
        auto set = studio_->cfg->Set(s);
        if (!set) throw std::runtime_error(set.error().text);
    }
    studio::testing::Reply post(std::string_view id, std::string body) {
        return Post("/api/projects/" + std::string(id) + "/share", std::move(body));
    }

    std::unique_ptr<studio::testing::PrivateSshd> sshd_;
    // The base class, and home_ with it, is built first, so this path is known before SetUp runs.
    fs::path www_ = home_.Path() / "www";
};

TEST_F(ShareRoutes, PublishesAndRecords) {
    auto r = post("p1", R"({"path":"exports/Film Final.MP4"})");
    ASSERT_EQ(r.status, 202) << r.body;
    auto job = json::Parse(r.body);
    ASSERT_TRUE(job);
    EXPECT_EQ((*job)["type"].Str(), "share");
    EXPECT_EQ((*job)["lane"].Str(), "net");
    EXPECT_EQ((*job)["project"].Str(), "p1");
    EXPECT_EQ((*job)["title"].Str(), "Partage · Film Final.MP4");
    EXPECT_EQ((*job)["status"].Str(), "queued");

    // The reply only says that the job is queued, so the outcome has to be awaited. If the job
    // fails, its error and the end of its log are printed.
    auto done = studio_->jobs->Wait((*job)["id"].Str(), 60s);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, "done") << done->error << "\n" << studio_->jobs->Tail(done->id, 4096);
    auto project = json::Parse(Get("/api/projects/p1").body);
    ASSERT_TRUE(project);
    const auto& shares = (*project)["shares"];
    ASSERT_EQ(shares.Size(), 1u);
    EXPECT_EQ(shares[0]["path"].Str(), "exports/Film Final.MP4");
    EXPECT_EQ(shares[0]["url"].Str(), done->outputs.at(0));
    // The published name is not known in advance, so it is what follows the 22 characters of the
    // base address in the recorded URL.
    auto name = shares[0]["url"].Str().substr(std::string("https://v.example.com/").size());
    EXPECT_TRUE(fs::exists(www_ / name)) << name;
}

TEST_F(ShareRoutes, ErrorReplies) {
    struct Case {
        const char *id, *body;
        long status;
        const char* code;
    };
    // An empty body cannot be decoded, while {} can: it leaves the path empty, which is a
    // different error.
    const Case cases[] = {
        {"p1", "", 400, "BODY_INVALID"},
        {"nope", R"({"path":"exports/Film Final.MP4"})", 404, "PROJECT_NOT_FOUND"},
        {"p1", R"({})", 400, "PATH_INVALID"},
        {"p1", R"({"path":"exports/absent.mp4"})", 404, "FILE_NOT_FOUND"},
    };
    for (const auto& c : cases) {
        auto r = post(c.id, c.body);
        EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
        auto v = json::Parse(r.body);
        ASSERT_TRUE(v) << r.body;
        EXPECT_EQ((*v)["error"]["code"].Str(), c.code) << c.body;
    }

    // Saving these settings succeeds, or share() would throw. Only the folder differs from
    // SetUp's, and the refusal comes with the share request.
    share({.sshHost = "share-test", .remoteDir = "/srv/mes videos", .publicBaseUrl = "https://v.example.com"});
    auto bad = post("p1", R"({"path":"exports/Film Final.MP4"})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("SHARE_SETTINGS_INVALID"), std::string::npos) << bad.body;

    share({.sshHost = "share-test", .remoteDir = "/srv", .publicBaseUrl = ""});
    auto none = post("p1", R"({"path":"exports/Film Final.MP4"})");
    EXPECT_EQ(none.status, 400);
    EXPECT_NE(none.body.find("SHARE_NOT_CONFIGURED"), std::string::npos) << none.body;
    // All the requests of this test were refused, and none may leave a job behind.
    EXPECT_TRUE(studio_->jobs->List("", 10).empty());
}

}  // namespace
}  // namespace studio::api
