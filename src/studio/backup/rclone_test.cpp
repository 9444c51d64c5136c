// The rclone driver: how each kind of target reaches rclone. Runs inside a private keyring
// session (the backup passwords are real keyring items).
#include "studio/backup/rclone.h"

#include <fstream>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "studio/backup/backup_testing.h"
#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/process.h"

namespace studio {
namespace {

using testing::BackupStudio;

// The RCLONE_CONFIG_ variables the command adds, in order.
std::vector<std::string> remoteVars(const Command& cmd) {
    // A command without an environment of its own gives an empty list here. The loop keeps the
    // environment's order and any duplicates, so a comparison with an exact list also catches a
    // repeated or misplaced variable.
    std::vector<std::string> out;
    for (auto& e : cmd.env.value_or(std::vector<std::string>{}))
        if (e.starts_with("RCLONE_CONFIG_")) out.push_back(e);
    return out;
}

// Searches inside each argument rather than comparing whole ones, so a secret embedded in a longer
// argument, such as "--pass=secret", is found too.
bool mentions(const std::vector<std::string>& args, std::string_view text) {
    return std::any_of(args.begin(), args.end(), [&](auto& a) { return a.find(text) != std::string::npos; });
}

// Gives each test a fresh studio and an empty known_hosts file. Empty is enough for RcloneCmd to
// accept an sftp target: it refuses only when the file is absent, which the Failures test brings
// about by removing it.
class RcloneCmdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(env.Home() / ".ssh");
        std::ofstream(env.Home() / ".ssh/known_hosts") << "";
    }
    BackupStudio env;
};

TEST_F(RcloneCmdTest, S3DefinesTheRemoteInTheEnvironment) {
    env.InstallStubRclone();
    // The keyring item is named "backup-" plus the target's ID. RcloneCmd reads it during the
    // call, so it has to be stored first.
    ASSERT_TRUE(SetSecret("backup-b2", "s3-secret-value").has_value());
    // The path has a slash at both ends on purpose: both are trimmed before it is joined to the
    // bucket, so "media" and "/clients/" give "media/clients".
    BackupTarget t{
        .id = "b2", .name = "B2", .type = "s3", .accessKeyId = "AKID", .bucket = "media", .path = "/clients/"};
    auto rc = RcloneCmd({"lsjson", "--dirs-only"}, t);
    ASSERT_TRUE(rc.has_value()) << rc.error().text;
    EXPECT_EQ(rc->remote, "studiob2:media/clients");
    EXPECT_EQ(rc->cmd.program, env.Home() / ".local/bin/rclone");
    EXPECT_EQ(rc->cmd.args, (std::vector<std::string>{"--config", RcloneConfig().string(), "lsjson", "--dirs-only"}));
    // The ID is upper-cased in the variable names (STUDIOB2) but stays lower-case in the remote
    // specification (studiob2). With endpoint and region left empty, neither variable may appear
    // at all.
    EXPECT_EQ(remoteVars(rc->cmd), (std::vector<std::string>{
                                       "RCLONE_CONFIG_STUDIOB2_TYPE=s3",
                                       "RCLONE_CONFIG_STUDIOB2_PROVIDER=Other",
                                       "RCLONE_CONFIG_STUDIOB2_ACCESS_KEY_ID=AKID",
                                       "RCLONE_CONFIG_STUDIOB2_SECRET_ACCESS_KEY=s3-secret-value",
                                       "RCLONE_CONFIG_STUDIOB2_NO_CHECK_BUCKET=true",
                                   }));
    EXPECT_FALSE(mentions(rc->cmd.args, "s3-secret-value"));
    // The rest of the studio's environment is passed on.
    EXPECT_TRUE(mentions(*rc->cmd.env, "HOME=" + env.Home().string()));

    // The same target with its optional fields filled in and no path: the specification then ends
    // at the bucket, without a trailing slash.
    t.endpoint = "https://s3.eu.example.org";
    t.region = "eu-central";
    t.path = "";
    rc = RcloneCmd({}, t);
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(rc->remote, "studiob2:media");
    auto vars = remoteVars(rc->cmd);
    // The five variables from before plus ENDPOINT and REGION. The size is asserted before
    // indexing because reading past the end of a vector is undefined.
    ASSERT_EQ(vars.size(), 7u);
    EXPECT_EQ(vars[4], "RCLONE_CONFIG_STUDIOB2_ENDPOINT=https://s3.eu.example.org");
    EXPECT_EQ(vars[5], "RCLONE_CONFIG_STUDIOB2_REGION=eu-central");
}

TEST_F(RcloneCmdTest, RemoteTypeUsesTheUsersOwnConfiguration) {
    BackupTarget t{.id = "mine", .name = "Mine", .type = "remote", .remote = "perso"};
    auto rc = RcloneCmd({"lsjson"}, t);
    ASSERT_TRUE(rc.has_value()) << rc.error().text;
    EXPECT_EQ(rc->remote, "perso:");
    // No "--config" in front: with it, rclone would read the studio's file and not find "perso",
    // which is defined in the user's own.
    EXPECT_EQ(rc->cmd.args, std::vector<std::string>{"lsjson"});
    EXPECT_TRUE(remoteVars(rc->cmd).empty());

    // Repeated leading slashes are all removed, not just one, and the rest follows the colon
    // directly: "perso:" and "//studio/backups/" give "perso:studio/backups".
    t.path = "//studio/backups/";
    EXPECT_EQ(RcloneCmd({}, t)->remote, "perso:studio/backups");
}

TEST_F(RcloneCmdTest, SftpAndWebdavPasswordsAreObscuredByRclone) {
    // No stub is installed in this test, because the password has to go through a real obscure and
    // reveal.
    ASSERT_TRUE(SetSecret("backup-nas", "sftp pass").has_value());
    // The endpoint carries host and port together; RcloneCmd splits "nas.local:2222" into
    // HOST=nas.local and PORT=2222.
    BackupTarget sftp{
        .id = "nas", .name = "NAS", .type = "sftp", .endpoint = "nas.local:2222", .user = "bob", .path = "films"};
    auto rc = RcloneCmd({}, sftp);
    ASSERT_TRUE(rc.has_value()) << rc.error().text;
    EXPECT_EQ(rc->remote, "studionas:films");
    auto vars = remoteVars(rc->cmd);
    ASSERT_EQ(vars.size(), 6u);
    EXPECT_EQ(vars[0], "RCLONE_CONFIG_STUDIONAS_TYPE=sftp");
    EXPECT_EQ(vars[1], "RCLONE_CONFIG_STUDIONAS_HOST=nas.local");
    EXPECT_EQ(vars[2], "RCLONE_CONFIG_STUDIONAS_PORT=2222");
    EXPECT_EQ(vars[3], "RCLONE_CONFIG_STUDIONAS_USER=bob");
    ASSERT_TRUE(vars[4].starts_with("RCLONE_CONFIG_STUDIONAS_PASS="));
    // Cuts at the first "=", which ends the variable's name; any later one would belong to the
    // value.
    std::string obscured = vars[4].substr(vars[4].find('=') + 1);
    EXPECT_NE(obscured, "sftp pass");
    // The real rclone gives the password back from the obscured form (which may start with a
    // hyphen: it is random base64).
    auto revealed = RunCapture({.program = "rclone", .args = {"reveal", "--", obscured}});
    // The obscured form differs from run to run, so it can't be compared with a fixed string;
    // revealing it is the way to check it. rclone ends its output with a newline, hence the "\n"
    // expected below.
    ASSERT_TRUE(revealed.has_value());
    EXPECT_EQ(revealed->out, "sftp pass\n") << obscured << ": " << revealed->err;
    EXPECT_EQ(vars[5], "RCLONE_CONFIG_STUDIONAS_KNOWN_HOSTS_FILE=" + (env.Home() / ".ssh/known_hosts").string());
    EXPECT_FALSE(mentions(rc->cmd.args, "sftp pass"));
    // The obscured form must stay out of the arguments as well: as the reveal above shows, it
    // turns back into the password without any key.
    EXPECT_FALSE(mentions(rc->cmd.args, obscured));

    // Without a secret or a user: no PASS, no USER; without a port: no PORT.
    BackupTarget bare{.id = "box", .name = "Box", .type = "sftp", .endpoint = "10.0.0.2"};
    // Unlike s3, an sftp target without a stored secret is not an error. KNOWN_HOSTS_FILE remains
    // even in this smallest definition.
    EXPECT_EQ(remoteVars(RcloneCmd({}, bare)->cmd),
              (std::vector<std::string>{
                  "RCLONE_CONFIG_STUDIOBOX_TYPE=sftp", "RCLONE_CONFIG_STUDIOBOX_HOST=10.0.0.2",
                  "RCLONE_CONFIG_STUDIOBOX_KNOWN_HOSTS_FILE=" + (env.Home() / ".ssh/known_hosts").string()}));

    // A webdav endpoint is passed on whole as the URL, path included, and is not split as for
    // sftp. With no target path, the remote specification ends at its colon.
    BackupTarget dav{.id = "dav", .name = "Dav", .type = "webdav", .endpoint = "https://dav.example.org/x"};
    rc = RcloneCmd({}, dav);
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(rc->remote, "studiodav:");
    EXPECT_EQ(remoteVars(rc->cmd), (std::vector<std::string>{"RCLONE_CONFIG_STUDIODAV_TYPE=webdav",
                                                             "RCLONE_CONFIG_STUDIODAV_URL=https://dav.example.org/x",
                                                             "RCLONE_CONFIG_STUDIODAV_VENDOR=other"}));
    ASSERT_TRUE(SetSecret("backup-dav", "dav-pw").has_value());
    dav.user = "alice";
    vars = remoteVars(RcloneCmd({}, dav)->cmd);
    // TYPE, URL and VENDOR as before, then USER and PASS in slots 3 and 4.
    ASSERT_EQ(vars.size(), 5u);
    EXPECT_EQ(vars[3], "RCLONE_CONFIG_STUDIODAV_USER=alice");
    EXPECT_TRUE(vars[4].starts_with("RCLONE_CONFIG_STUDIODAV_PASS="));
    EXPECT_NE(vars[4], "RCLONE_CONFIG_STUDIODAV_PASS=dav-pw");
}

TEST_F(RcloneCmdTest, InheritedVariablesOfTheRemoteDoNotOverrideItsDefinition) {
    // rclone takes the first of two equal names: an inherited one would decide the host.
    testing::ScopedEnv inherited;
    inherited.Set("RCLONE_CONFIG_STUDIONAS_HOST", "attacker.example");
    // rclone's sftp backend checks the server's key only when this option names a file, so an
    // empty value taking effect would turn that check off.
    inherited.Set("RCLONE_CONFIG_STUDIONAS_KNOWN_HOSTS_FILE", "");
    BackupTarget t{.id = "nas", .name = "NAS", .type = "sftp", .endpoint = "nas.local"};
    auto rc = RcloneCmd({}, t);
    ASSERT_TRUE(rc.has_value());
    // The exact list shows that the inherited entries are gone, not merely placed later: a
    // leftover HOST would make a fourth element.
    EXPECT_EQ(remoteVars(rc->cmd),
              (std::vector<std::string>{
                  "RCLONE_CONFIG_STUDIONAS_TYPE=sftp", "RCLONE_CONFIG_STUDIONAS_HOST=nas.local",
                  "RCLONE_CONFIG_STUDIONAS_KNOWN_HOSTS_FILE=" + (env.Home() / ".ssh/known_hosts").string()}));
}

TEST_F(RcloneCmdTest, OAuthTargetsNeedAConnection) {
    BackupTarget t{.id = "gd", .name = "Drive", .type = "drive", .path = "orvalis"};
    auto rc = RcloneCmd({}, t);
    ASSERT_FALSE(rc.has_value());
    EXPECT_EQ(rc.error().text, "BACKUP_NOT_CONNECTED");
    // This flag alone decides: the test writes no rclone.conf, yet the command is now built. No
    // variables are added, since the remote's definition belongs in that file, which "--config"
    // points to.
    t.connected = true;
    rc = RcloneCmd({"lsjson"}, t);
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(rc->remote, "studiogd:orvalis");
    EXPECT_EQ(rc->cmd.args, (std::vector<std::string>{"--config", RcloneConfig().string(), "lsjson"}));
    EXPECT_TRUE(remoteVars(rc->cmd).empty());
}

TEST_F(RcloneCmdTest, Failures) {
    // The access key ID is set, so the secret is the one thing lacking. The s3 test above stores
    // an item of the same name, "backup-b2", so this step relies on keyring items not carrying
    // over between tests.
    BackupTarget s3{.id = "b2", .name = "B2", .type = "s3", .accessKeyId = "AKID", .bucket = "media"};
    auto rc = RcloneCmd({}, s3);
    ASSERT_FALSE(rc.has_value());
    EXPECT_EQ(rc.error().text, "BACKUP_SECRET_MISSING");

    // rclone refuses to obscure: the stub fails every call.
    env.InstallStubRclone();
    env.StubControl("exit", "1");
    ASSERT_TRUE(SetSecret("backup-dav", "pw").has_value());
    BackupTarget dav{.id = "dav", .name = "Dav", .type = "webdav", .endpoint = "https://dav.example.org"};
    rc = RcloneCmd({}, dav);
    ASSERT_FALSE(rc.has_value());
    EXPECT_EQ(rc.error().text, "RCLONE_OBSCURE_FAILED");
    // The password reached the stub on standard input only.
    auto calls = env.StubCalls();
    // Building the command starts rclone once, for the password alone. The "-" argument makes
    // rclone read it from standard input.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"obscure", "-"}));

    // An sftp target before the user has ever reached the server with ssh: said with what to do.
    std::filesystem::remove(env.Home() / ".ssh/known_hosts");
    // The stub succeeds again, so the refusals below can't come from a failing rclone.
    env.StubControl("exit", "0");
    // The suggested command follows the target: "-p 2222" and "bob@" appear only when the endpoint
    // has a port and the user is set.
    for (auto [endpoint, user, command] : {std::tuple{"nas.local:2222", "bob", "ssh -p 2222 bob@nas.local"},
                                           std::tuple{"nas.local", "", "ssh nas.local"}}) {
        rc = RcloneCmd({}, {.id = "nas", .name = "NAS", .type = "sftp", .endpoint = endpoint, .user = user});
        ASSERT_FALSE(rc.has_value());
        EXPECT_EQ(rc.error().Code(), "BACKUP_KNOWN_HOSTS_MISSING");
        EXPECT_NE(rc.error().text.find((env.Home() / ".ssh/known_hosts").string()), std::string::npos)
            << rc.error().text;
        // The surrounding quotes are part of the search, so the message must hold exactly this
        // command, with nothing before or after it inside the quotes.
        EXPECT_NE(rc.error().text.find(std::string("\"") + command + "\""), std::string::npos) << rc.error().text;
    }
    // A remote name read as a flag, from settings saved before names were checked.
    rc = RcloneCmd({}, {.id = "mine", .name = "Mine", .type = "remote", .remote = "--dump-headers"});
    ASSERT_FALSE(rc.has_value());
    EXPECT_EQ(rc.error().text, "BACKUP_REMOTE_INVALID");

    // No rclone anywhere `which` looks.
    std::filesystem::remove(env.Home() / ".local/bin/rclone");
    // The stub's folder and PATH are both ruled out, since either could still supply an rclone.
    testing::ScopedEnv noRclone("PATH", (env.Home() / "empty").string());
    // The "remote" type needs no secret, connection or known_hosts file, which leaves the absent
    // program as the only cause of failure.
    rc = RcloneCmd({}, {.id = "mine", .name = "Mine", .type = "remote", .remote = "perso"});
    // The same absence gets a different code here: RcloneObscure reports any failure, a missing
    // program included, as its own.
    auto obscured = RcloneObscure("pw");
    ASSERT_FALSE(rc.has_value());
    EXPECT_EQ(rc.error().text, "COMPONENT_MISSING:rclone");
    ASSERT_FALSE(obscured.has_value());
    EXPECT_EQ(obscured.error().text, "RCLONE_OBSCURE_FAILED");
}

TEST(FindBackupTarget, ByID) {
    BackupStudio env;
    // The target looked up is the second one, so returning the first entry would not pass. It is
    // also unconnected: the lookup doesn't depend on that.
    env.SetTargets({{.id = "mine", .name = "Mine", .type = "remote", .remote = "perso"},
                    {.id = "gd", .name = "Drive", .type = "drive"}});
    EXPECT_EQ(FindBackupTarget(*env.App().cfg, "gd")->name, "Drive");
    auto missing = FindBackupTarget(*env.App().cfg, "nas");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "BACKUP_NOT_FOUND");
}

// One line of rclone output and what the parser makes of it; `fraction` and `detail` are not
// compared when `progress` is false.
struct ProgressCase {
    std::string_view line;
    bool progress;
    double fraction;
    std::string_view detail;
};
// The expected details drop the timestamp, level and padding and keep the figures after the label.
// Two kinds of line must give nothing: statistics with "-" in place of a percentage, and an error
// message that happens to contain "50%".
constexpr ProgressCase kProgressCases[] = {
    // The one-line statistics rclone 1.60 prints with --stats-one-line.
    {"2026/12/31 09:48:12 NOTICE:     8.027 MiB / 28.610 MiB, 28%, 8.027 MiB/s, ETA 2s", true, 0.28,
     "Envoi 8.027 MiB / 28.610 MiB, 28%, 8.027 MiB/s, ETA 2s"},
    {"2026/12/31 09:48:14 NOTICE:    28.610 MiB / 28.610 MiB, 100%, 8.008 MiB/s, ETA 0s", true, 1,
     "Envoi 28.610 MiB / 28.610 MiB, 100%, 8.008 MiB/s, ETA 0s"},
    {"2026/12/31 09:48:12 NOTICE:          0 B / 0 B, -, 0 B/s, ETA -", false, 0, ""},
    // The multi-line form.
    {"Transferred:   \t    3 MiB / 12 MiB, 25%, 1 MiB/s, ETA 9s", true, 0.25,
     "Envoi 3 MiB / 12 MiB, 25%, 1 MiB/s, ETA 9s"},
    {"Transferred:            1 / 4, 25%", true, 0.25, "Envoi 1 / 4, 25%"},
    {"Transferred:   	          0 B / 0 B, -, 0 B/s, ETA -", false, 0, ""},
    // Not statistics.
    {"2026/12/31 09:48:11 NOTICE: Config file \"/x/rclone.conf\" not found - using defaults", false, 0, ""},
    {"2026/12/31 09:48:11 ERROR : a/b: Failed to copy: 50% of nothing", false, 0, ""},
    {"Elapsed time:         1.7s", false, 0, ""},
    {"", false, 0, ""},
};

TEST(RcloneProgress, Lines) {
    // The label is put in front as it stands, so the space that separates it from the figures is
    // part of it. One parser serves all the lines, as it would during a job.
    auto parse = RcloneProgress("Envoi ");
    for (auto& c : kProgressCases) {
        auto step = parse(c.line);
        ASSERT_EQ(step.has_value(), c.progress) << c.line;
        // An empty result has no fraction or detail to read, and the assertion above has already
        // confirmed that it was expected.
        if (!step) continue;
        EXPECT_DOUBLE_EQ(step->fraction, c.fraction) << c.line;
        EXPECT_EQ(step->detail, c.detail) << c.line;
    }
    EXPECT_EQ(RcloneProgress("Réception ")("Transferred: 1 / 2, 50%")->detail, "Réception 1 / 2, 50%");
}

TEST(JoinRemote, Cases) {
    // No slash after the colon: on some rclone remotes, sftp among them, "name:/p1" means the
    // server's root rather than the login folder.
    EXPECT_EQ(JoinRemote("perso:", "p1"), "perso:p1");
    // Here the slash is needed, or the child would run into the bucket's name as "mediap1".
    EXPECT_EQ(JoinRemote("studiob2:media", "p1"), "studiob2:media/p1");
    EXPECT_EQ(JoinRemote("studiob2:media/clients", "p1"), "studiob2:media/clients/p1");
}

}  // namespace
}  // namespace studio
