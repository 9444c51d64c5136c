// The backup endpoints through the whole handler, with the real rclone against a local remote of
// the user's own rclone configuration.
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "studio/api/routes_testing.h"
#include "studio/app/studio.h"
#include "studio/backup/backup_testing.h"
#include "studio/config/settings.h"
#include "studio/core/json.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

using namespace std::chrono_literals;

namespace studio::api {
namespace {

namespace fs = std::filesystem;
using studio::testing::Reply;

// Gives the studio three targets, one for each situation: "mine" works on a local folder, "gd" is
// a drive that was never connected, and "dav" points at a port where nothing listens.
class BackupRoutes : public studio::testing::RoutesTest {
  protected:
    BackupRoutes() : RoutesTest(studio::testing::Keyring::System) {}
    void SetUp() override {
        RoutesTest::SetUp();
        remote_ = home_.Path() / "perso-root";
        fs::create_directories(remote_);
        fs::create_directories(home_.Path() / ".config/rclone");
        // An rclone alias stands for another path, here a plain folder, so copies to "perso" land
        // in perso-root without any network.
        std::ofstream(home_.Path() / ".config/rclone/rclone.conf")
            << "[perso]\ntype = alias\nremote = " << remote_.string() << "\n";
        Settings s = studio_->cfg->Get();
        s.backups = {{.id = "mine", .name = "Disque", .type = "remote", .remote = "perso"},
                     {.id = "gd", .name = "Drive", .type = "drive"},
                     {.id = "dav",
                      .name = "Partage",
                      .type = "webdav",
                      .endpoint = "https://127.0.0.1:" + std::to_string(closedPort_)}};
        EXPECT_TRUE(studio_->cfg->Set(s).has_value());
    }
    Reply post(const std::string& path, const std::string& body) { return Post(path, body); }
    Reply get(const std::string& path) { return Get(path); }
    // Takes the reply that accepted a job, waits up to 30 seconds for the job to end and returns
    // it as the jobs endpoint shows it. Ending is not succeeding, so callers still check for the
    // status "done".
    json::Value finished(const Reply& accepted) {
        std::string id = Body(accepted)["id"].Str();
        EXPECT_TRUE(studio_->jobs->Wait(id, 30s).has_value());
        return Body(get("/api/jobs/" + id));
    }

    // Chosen when the fixture is built, before SetUp writes it into the address of "dav", and
    // never listened on.
    int closedPort_ = studio::testing::FreePort();  // for a target that cannot be reached
    fs::path remote_;
};

// Follows one project out and back: an empty target, a backup, the listing, then a restore. Each
// job must have ended before the next step, since the listing and the restore read what the backup
// wrote.
TEST_F(BackupRoutes, BackupListingAndRestore) {
    auto p = studio_->projects->Create({.name = "p1"});
    ASSERT_TRUE(p.has_value());
    std::ofstream(studio_->projects->Root() / "p1/plans/take.mp4") << "take";

    // A target without projects lists an empty array, not null.
    EXPECT_EQ(Body(get("/api/backups/mine/projects")).Dump(), R"({"projects":[]})");

    Reply accepted = post("/api/projects/p1/backup", R"({"target":"mine"})");
    ASSERT_EQ(accepted.status, 202) << accepted.body;
    EXPECT_EQ(Body(accepted)["type"].Str(), "backup");
    EXPECT_EQ(Body(accepted)["status"].Str(), "queued");
    auto job = finished(accepted);
    ASSERT_EQ(job["status"].Str(), "done") << job.Dump();
    // The project itself remembers where it was backed up.
    EXPECT_EQ(Body(get("/api/projects/p1"))["backups"].Items().at(0)["target"].Str(), "mine");

    Reply listed = get("/api/backups/mine/projects");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(Body(listed).Dump(), R"({"projects":["p1"]})");

    // The project p1 still exists at this point, so the restore has to go to a folder of its own
    // instead of over it.
    Reply restoring = post("/api/backups/mine/restore", R"({"project":"p1"})");
    ASSERT_EQ(restoring.status, 202) << restoring.body;
    EXPECT_EQ(Body(restoring)["type"].Str(), "restore");
    job = finished(restoring);
    ASSERT_EQ(job["status"].Str(), "done") << job.Dump();
    // The end of the folder name is not known in advance, so the name is taken from the job's
    // outputs and only its start is checked.
    std::string folder = job["outputs"].Items().at(0).Str();
    EXPECT_TRUE(folder.starts_with("p1-restaure-")) << folder;
    Reply restored = get("/api/projects/" + folder);
    EXPECT_EQ(restored.status, 200) << restored.body;
}

// Each row must fail in the request itself, with its own status and code. Between them they cover
// a bad body, an unknown target, an unknown project, a target without OAuth, one not yet
// connected, and settings in which two targets share an id.
TEST_F(BackupRoutes, Errors) {
    ASSERT_TRUE(studio_->projects->Create({.name = "p1"}).has_value());
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        long status;
        const char* code;
    } cases[] = {
        {"POST", "/api/backups/mine/connect", "", 400, "BACKUP_NO_OAUTH"},
        {"POST", "/api/backups/zz/connect", "", 404, "BACKUP_NOT_FOUND"},
        {"POST", "/api/projects/p1/backup", "not json", 400, "BODY_INVALID"},
        {"POST", "/api/projects/p1/backup", R"({"target":"zz"})", 404, "BACKUP_NOT_FOUND"},
        {"POST", "/api/projects/nope/backup", R"({"target":"mine"})", 404, "PROJECT_NOT_FOUND"},
        {"POST", "/api/projects/p1/backup", R"({"target":"gd"})", 400, "BACKUP_NOT_CONNECTED"},
        {"GET", "/api/backups/zz/projects", "", 404, "BACKUP_NOT_FOUND"},
        {"POST", "/api/backups/mine/restore", R"({"project":"P1"})", 404, "PROJECT_NOT_FOUND"},
        {"POST", "/api/backups/mine/restore", "[", 400, "BODY_INVALID"},
        {"POST", "/api/backups/zz/restore", R"({"project":"p1"})", 404, "BACKUP_NOT_FOUND"},
        {"PUT", "/api/settings",
         R"({"modelsRoot":"/m","projectsRoot":"/p","backups":[{"id":"nas","name":"A","type":"remote","remote":"a"},{"id":"nas","name":"B","type":"remote","remote":"b"}]})",
         400, "BACKUP_ID_INVALID"},
    };
    for (auto& c : cases) {
        Reply r = Json(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
        EXPECT_EQ(ErrorCode(r), c.code) << c.method << " " << c.path << ": " << r.body;
    }
    // No refused request left a job behind: the checks come before anything is queued.
    EXPECT_TRUE(studio_->jobs->List("", 10).empty());
}

// The listing is not a job, so the failure to connect comes back in the reply.
TEST_F(BackupRoutes, UnreachableTarget) {
    // A named local, so that it stays in force until the test ends; a temporary would be gone
    // before the request.
    studio::testing::OneRcloneTry once;
    Reply r = get("/api/backups/dav/projects");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(ErrorCode(r), "BACKUP_UNREACHABLE");
    std::string message = Body(r)["error"]["message"].Str();
    // The message is the code, a colon, then the detail, in which the cause must still be
    // readable.
    EXPECT_TRUE(message.starts_with("BACKUP_UNREACHABLE: ")) << message;
    EXPECT_NE(message.find("connection refused"), std::string::npos) << message;
}

}  // namespace
}  // namespace studio::api
