// Backup, listing and connection jobs against targets that cannot run here (s3 and the OAuth
// services): the stub rclone records the exact arguments and environment and answers as rclone
// does. The real remotes are in remotes_test.cpp.
#include "studio/backup/backup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "studio/backup/backup_testing.h"
#include "studio/backup/rclone.h"
#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace {

using namespace std::chrono_literals;
using testing::BackupStudio;

// With no endpoint, region or path set, RcloneCmd gives this target neither ENDPOINT nor REGION,
// and its remote is simply "studiob2:media".
const BackupTarget kS3{.id = "b2", .name = "Backblaze", .type = "s3", .accessKeyId = "AKID", .bucket = "media"};

// A new fixture, and with it a new home, is built for each test, so control files, recorded calls,
// jobs and connections never carry over from one test to the next.
class StubBackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.InstallStubRclone();
        // Nothing here is marked connected, so the three OAuth services start out refused. The
        // order matters too: the connection test reads the stored targets back by index.
        env.SetTargets({kS3,
                        {.id = "gd", .name = "Drive", .type = "drive"},
                        {.id = "od", .name = "OneDrive", .type = "onedrive"},
                        {.id = "dbx", .name = "Dropbox", .type = "dropbox"},
                        {.id = "nas", .name = "NAS", .type = "sftp", .endpoint = "nas.local"}});
        // RcloneCmd looks the secret up as "backup-" plus the target's ID, so the key must follow
        // the ID of kS3.
        ASSERT_TRUE(SetSecret("backup-b2", "s3-very-secret").has_value());
    }
    Studio& s() { return env.App(); }
    // Both results are dereferenced unchecked, so the ID must be that of an existing project.
    std::vector<BackupRecord> records(const std::string& id) { return s().projects->Load(id)->backups; }

    BackupStudio env;
};

// Runs one backup from request to record: the job's labels, the single rclone call with its
// arguments and environment, then the record and the log.
TEST_F(StubBackupTest, S3BackupCopiesTheProjectWithItsExclusionsAndRecordsIt) {
    std::string id = env.MakeProject("p1");
    ASSERT_EQ(id, "p1");
    // Taken before the job is queued, so the record's time can be checked against a lower bound
    // without knowing the exact moment.
    Time before = Time::Now();
    auto j = BackupProject(s().Backup(), "p1", "b2");
    ASSERT_TRUE(j.has_value()) << j.error().text;
    EXPECT_EQ(j->lane, "net");
    EXPECT_EQ(j->type, "backup");
    EXPECT_EQ(j->project, "p1");
    EXPECT_EQ(j->title, "Sauvegarde · Backblaze");

    Job done = env.Wait(*j);
    ASSERT_EQ(done.status, "done") << done.error;
    // RcloneProgress puts the label before the figures, and the job keeps the detail of the last
    // statistics line it read.
    EXPECT_EQ(done.detail, "Envoi 28.610 MiB / 28.610 MiB, 100%, 8.008 MiB/s, ETA 0s");

    auto calls = env.StubCalls();
    ASSERT_EQ(calls.size(), 1u);
    auto dir = *s().projects->Dir("p1");
    // The whole vector is compared, so a flag added, dropped or moved fails here. RcloneCmd puts
    // "--config" and its path first. The destination is "studio" + "b2", a colon, the bucket, and
    // then "/p1", with a slash because "studiob2:media" does not end in a colon.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--config",
                                                       RcloneConfig().string(),
                                                       "copy",
                                                       dir.string(),
                                                       "studiob2:media/p1",
                                                       "--exclude",
                                                       ".studio/cache/**",
                                                       "--exclude",
                                                       ".studio/segments/**",
                                                       "--exclude",
                                                       "*.tmp.mp4",
                                                       "--exclude",
                                                       "*.part.mp4",
                                                       "--exclude",
                                                       "*~scratch-*",
                                                       "--exclude",
                                                       ".incoming-*.part",
                                                       "--exclude",
                                                       ".DS_Store",
                                                       "--create-empty-src-dirs",
                                                       "--transfers",
                                                       "4",
                                                       "--checkers",
                                                       "8",
                                                       "--stats",
                                                       "2s",
                                                       "--stats-one-line",
                                                       "--stats-log-level",
                                                       "NOTICE"}));
    // The credentials travel in the environment and not in the arguments checked above. The prefix
    // is the remote's name in capitals: "studiob2" gives RCLONE_CONFIG_STUDIOB2_.
    EXPECT_EQ(calls[0].Var("RCLONE_CONFIG_STUDIOB2_SECRET_ACCESS_KEY"), "s3-very-secret");
    EXPECT_EQ(calls[0].Var("RCLONE_CONFIG_STUDIOB2_ACCESS_KEY_ID"), "AKID");
    EXPECT_EQ(calls[0].Var("RCLONE_CONFIG_STUDIOB2_PROVIDER"), "Other");
    EXPECT_EQ(calls[0].Var("RCLONE_CONFIG_STUDIOB2_NO_CHECK_BUCKET"), "true");

    auto recs = records("p1");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].target, "b2");
    EXPECT_FALSE(recs[0].at < before);
    std::string log = env.Log(done);
    EXPECT_NE(log.find("Sauvegardé dans studiob2:media/p1"), std::string::npos);
    // The log is kept on disk, so the secret must not reach it.
    EXPECT_EQ(log.find("s3-very-secret"), std::string::npos);
}

// Fifty old records plus the new one make 51, so exactly the oldest, "old0", must go: "old1" moves
// to the front and the new "b2" stands last.
TEST_F(StubBackupTest, RecordsKeepTheNewestFifty) {
    env.MakeProject("p1");
    ASSERT_TRUE(s().projects->Update("p1", [](Project& p) -> Result<> {
        for (int i = 0; i < 50; ++i) p.backups.push_back({.target = "old" + std::to_string(i), .at = Time::Now()});
        return {};
    }));
    Job done = env.Wait(*BackupProject(s().Backup(), "p1", "b2"));
    ASSERT_EQ(done.status, "done") << done.error;
    auto recs = records("p1");
    ASSERT_EQ(recs.size(), 50u);
    EXPECT_EQ(recs.front().target, "old1");
    EXPECT_EQ(recs.back().target, "b2");
}

// A record stands for a finished copy, so neither a failing rclone nor a cancelled job may add
// one.
TEST_F(StubBackupTest, FailedOrCancelledBackupsLeaveTheRecords) {
    env.MakeProject("p1");
    env.StubControl("exit", "1");
    Job failed = env.Wait(*BackupProject(s().Backup(), "p1", "b2"));
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.error, "rclone: exit status 1");
    EXPECT_TRUE(records("p1").empty());

    // Control files stay in force until removed; with "exit" still there the next job would meet
    // the same failure instead of being cancelled.
    std::filesystem::remove(env.Home() / "rclone-stub/exit");
    env.StubControl("hold", "20");
    auto j = BackupProject(s().Backup(), "p1", "b2");
    ASSERT_TRUE(j.has_value());
    // Cancel once the copy is under way (its first statistics line has been read).
    testing::WaitFor([&] { return s().jobs->Get(j->id)->progress == 0.28; });
    // The wait above compares doubles exactly, which holds because 28 / 100 in RcloneProgress
    // rounds to the same value as the literal 0.28. The detail belongs to that same line.
    EXPECT_EQ(s().jobs->Get(j->id)->detail, "Envoi 8.027 MiB / 28.610 MiB, 28%, 8.027 MiB/s, ETA 2s");
    ASSERT_TRUE(s().jobs->Cancel(j->id));
    // A shorter limit than the default 30 s: a cancelled job that has not ended within 15 s fails
    // the test.
    Job cancelled = env.Wait(*j, 15s);
    EXPECT_EQ(cancelled.status, "cancelled");
    EXPECT_TRUE(records("p1").empty());
}

// These errors come back from the request itself, before a job exists. "gd" fails because
// RcloneCmd refuses an OAuth target that is not connected.
TEST_F(StubBackupTest, RequestErrors) {
    env.MakeProject("p1");
    struct Case {
        const char* project;
        const char* target;
        const char* want;
    } cases[] = {
        {"nope", "b2", "PROJECT_NOT_FOUND"},
        {"p1", "nope", "BACKUP_NOT_FOUND"},
        {"p1", "gd", "BACKUP_NOT_CONNECTED"},
    };
    for (auto& c : cases) {
        auto j = BackupProject(s().Backup(), c.project, c.target);
        ASSERT_FALSE(j.has_value()) << c.project << " " << c.target;
        EXPECT_EQ(j.error().text, c.want);
    }
    // An empty secret counts as none: RcloneCmd refuses an s3 target when the secret it reads is
    // empty, before setting any of the remote's variables.
    ASSERT_TRUE(SetSecret("backup-b2", "").has_value());
    auto j = BackupProject(s().Backup(), "p1", "b2");
    ASSERT_FALSE(j.has_value());
    EXPECT_EQ(j.error().text, "BACKUP_SECRET_MISSING");
    EXPECT_TRUE(s().jobs->List("", 10).empty());  // nothing was queued
    EXPECT_TRUE(env.StubCalls().empty());
}

// Of five folders only "p1" and "a0-film" come back. Names with a space and capitals, a leading
// dot or a leading dash are left out, and rclone's order is kept rather than sorted, since "p1"
// stays ahead of "a0-film".
TEST_F(StubBackupTest, ListingKeepsProjectFolderNames) {
    env.StubControl("lsjson", R"([
{"Path":"My Film","Name":"My Film","Size":-1,"IsDir":true},
{"Path":"p1","Name":"p1","Size":-1,"IsDir":true},
{"Path":".trash","Name":".trash","Size":-1,"IsDir":true},
{"Path":"-x","Name":"-x","Size":-1,"IsDir":true},
{"Path":"a0-film","Name":"a0-film","Size":-1,"IsDir":true}
])");
    auto names = RemoteProjects(s().Backup(), "b2");
    ASSERT_TRUE(names.has_value()) << names.error().text;
    EXPECT_EQ(*names, (std::vector<std::string>{"p1", "a0-film"}));
    auto calls = env.StubCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The listing addresses the target's own root, the bucket here, with no project name joined to
    // it.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--config", RcloneConfig().string(), "lsjson", "--dirs-only",
                                                       "studiob2:media"}));

    env.StubControl("lsjson", "not json");
    // Output that cannot be parsed gives an empty list, not an error. The fallback {"x"} tells the
    // two apart: an error would yield "x" and fail the comparison.
    EXPECT_EQ(RemoteProjects(s().Backup(), "b2").value_or(std::vector<std::string>{"x"}), std::vector<std::string>{});

    auto missing = RemoteProjects(s().Backup(), "zz");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "BACKUP_NOT_FOUND");
}

TEST_F(StubBackupTest, UnreachableListingCarriesAtMost500BytesOfRcloneErrors) {
    // The phrase is 31 bytes in UTF-8, so the loop stops after 23 copies at 713 bytes, well over
    // the 500 that may be carried. Its accented letters take two bytes each, which gives a
    // careless cut something to split.
    std::string text;
    while (text.size() < 700) text += "Échec de connexion à l'hôte ";
    env.StubControl("stderr", text);
    env.StubControl("exit", "1");
    auto r = RemoteProjects(s().Backup(), "b2");
    ASSERT_FALSE(r.has_value());
    const std::string prefix = "BACKUP_UNREACHABLE: ";
    ASSERT_TRUE(r.error().text.starts_with(prefix)) << r.error().text;
    // The code stays comparable on its own although the text goes on with rclone's message.
    EXPECT_EQ(r.error().Code(), "BACKUP_UNREACHABLE");
    std::string carried = r.error().text.substr(prefix.size());
    EXPECT_LE(carried.size(), 500u);
    EXPECT_GE(carried.size(), 498u);  // cut at a character boundary, not earlier
    // What is kept is the beginning of rclone's output, unaltered, not its end.
    EXPECT_TRUE(text.starts_with(carried));
}

// Connects the three OAuth services one after the other in the same studio, then checks the saved
// settings and makes a backup through one of them.
TEST_F(StubBackupTest, ConnectRunsRcloneAuthorisationAndMarksTheTarget) {
    struct Case {
        const char* id;
        std::vector<std::string> tail;
    } cases[] = {
        {"gd", {"studiogd", "drive", "scope=drive.file"}},
        {"od", {"studiood", "onedrive", "drive_type=personal"}},
        {"dbx", {"studiodbx", "dropbox"}},
    };
    // The stub's calls add up over the loop, so the expected count grows with it: 1, 2, then 3.
    // Any extra rclone run during a connection would show.
    size_t call = 0;
    for (auto& c : cases) {
        auto j = ConnectBackup(s().Backup(), c.id);
        ASSERT_TRUE(j.has_value()) << j.error().text;
        EXPECT_EQ(j->lane, "net");
        EXPECT_EQ(j->type, "backup-connect");
        EXPECT_EQ(j->project, "");
        EXPECT_EQ(j->title, "Connexion · " + FindBackupTarget(*s().cfg, c.id)->name);
        Job done = env.Wait(*j);
        ASSERT_EQ(done.status, "done") << done.error;
        EXPECT_EQ(done.detail, "Autorisez l'accès dans le navigateur qui vient de s'ouvrir…");

        auto calls = env.StubCalls();
        ASSERT_EQ(calls.size(), ++call);
        // With "--config" in front, rclone writes the new remote to the studio's own file, under
        // the name RemoteName later gives for the same target.
        std::vector<std::string> want = {"--config", RcloneConfig().string(), "config", "create"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(calls.back().args, want);
        EXPECT_TRUE(FindBackupTarget(*s().cfg, c.id)->connected) << c.id;

        struct stat st {};
        ASSERT_EQ(::stat(RcloneConfig().c_str(), &st), 0);
        // The file holds the access tokens, so only its owner may read or write it. The mask drops
        // the file type bits from st_mode.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // rclone prints the new remote with its token: the token stays out of the job's log.
        std::string log = env.Log(done);
        // The section header proves that rclone's output did reach the log, so the missing token
        // below means it was filtered and not that nothing was logged.
        EXPECT_NE(log.find("[" + c.tail[0] + "]"), std::string::npos) << log;
        EXPECT_EQ(log.find("stub-oauth-token"), std::string::npos) << log;
    }
    // The stored settings carry the connection, the other targets unchanged.
    auto stored = Config::Load()->Get().backups;
    // Config::Load builds a second Config from what was saved, so a connection marked only in the
    // running studio would not pass.
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_TRUE(stored[1].connected && stored[2].connected && stored[3].connected);
    EXPECT_FALSE(stored[0].connected || stored[4].connected);

    // Once connected, the service is used through the studio's configuration file.
    env.MakeProject("p1");
    Job backup = env.Wait(*BackupProject(s().Backup(), "p1", "gd"));
    ASSERT_EQ(backup.status, "done") << backup.error;
    // Arguments 0 to 3 are "--config", its path, "copy" and the project folder. JoinRemote adds no
    // slash after a colon, so "studiogd:" and "p1" give "studiogd:p1".
    EXPECT_EQ(env.StubCalls().back().args[4], "studiogd:p1");
}

// The first three cases fail on the target alone: sftp and s3 have no browser authorisation, and
// "zz" is not configured.
TEST_F(StubBackupTest, ConnectErrors) {
    struct Case {
        const char* id;
        const char* want;
    } cases[] = {{"nas", "BACKUP_NO_OAUTH"}, {"b2", "BACKUP_NO_OAUTH"}, {"zz", "BACKUP_NOT_FOUND"}};
    for (auto& c : cases) {
        auto j = ConnectBackup(s().Backup(), c.id);
        ASSERT_FALSE(j.has_value()) << c.id;
        EXPECT_EQ(j.error().text, c.want) << c.id;
    }
    // Both places where rclone could be found must be emptied: the stub in the home, and PATH,
    // which points to a folder without programs just for this one call. It is restored when the
    // lambda returns.
    std::filesystem::remove(env.Home() / ".local/bin/rclone");
    auto j = [&] {
        testing::ScopedEnv noRclone("PATH", (env.Home() / "empty").string());
        return ConnectBackup(s().Backup(), "gd");
    }();
    ASSERT_FALSE(j.has_value());
    EXPECT_EQ(j.error().text, "COMPONENT_MISSING:rclone");

    // An authorisation that rclone reports as failed leaves the target unconnected.
    env.InstallStubRclone();
    env.StubControl("exit", "1");
    Job failed = env.Wait(*ConnectBackup(s().Backup(), "gd"));
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.error, "rclone: exit status 1");
    EXPECT_FALSE(FindBackupTarget(*s().cfg, "gd")->connected);
}

}  // namespace
}  // namespace studio
