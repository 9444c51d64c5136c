// Backup, listing and restore through the real rclone against real remotes on loopback: a
// local-path remote of the user's own rclone configuration, a private sshd, and rclone's WebDAV
// server over TLS with a password from the keyring.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "studio/backup/backup.h"
#include "studio/backup/backup_testing.h"
#include "studio/backup/rclone.h"
#include "studio/backup/restore.h"
#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/project.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BackupStudio;

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

const std::map<std::string, std::string> kKept = {
    {"plans/take-1.mp4", randomBytes(300000, 1)},
    {"images-depart/départ.png", randomBytes(5000, 2)},
    {"connaissances/brief.md", "# Brief\nUn film de 30 s.\n"},
    {".studio/assistant.json", "[]"},
};
const std::map<std::string, std::string> kExcluded = {
    {".studio/cache/preview.jpg", "cache"},
    {".studio/segments/seg-001.mp4", "segment"},
    {"montage/apercu.tmp.mp4", "partial"},
    {"exports/final.part.mp4", "partial"},
    {"exports/.final.mp4~scratch-4242-9f~.m4a", "sound being mixed"},
    {"plans/.incoming-4242-9f.part", "upload under way"},
    {".DS_Store", "finder"},
    {"audio/voix/.DS_Store", "finder"},
};

std::map<std::string, std::string> allFiles() {
    auto all = kKept;
    all.insert(kExcluded.begin(), kExcluded.end());
    return all;
}

class RealRemoteTest : public ::testing::Test {
  protected:
    Studio& s() { return env.App(); }
    std::vector<BackupRecord> records(const std::string& id) { return s().projects->Load(id)->backups; }

    // A user's rclone configuration with "perso", a local folder under the test's home.
    fs::path usePersoRemote() {
        fs::path root = env.Home() / "perso-root";
        fs::create_directories(root);
        fs::create_directories(env.Home() / ".config/rclone");
        std::ofstream(env.Home() / ".config/rclone/rclone.conf")
            << "[perso]\ntype = alias\nremote = " << root.string() << "\n";
        return root;
    }

    // Backs p1 up to the target, lists the target, restores p1 beside the original and compares
    // every file on the way. `remote` is the folder where the target keeps its projects.
    void roundTrip(const BackupTarget& target, const fs::path& remote) {
        env.SetTargets({target});
        std::string id = env.MakeProject("p1", allFiles());
        fs::path dir = *s().projects->Dir(id);
        // Folders a target may hold that are not projects of the studio.
        fs::create_directories(remote / "My Film");
        fs::create_directories(remote / ".trash");
        std::ofstream(remote / "My Film/x.txt") << "x";

        fs::create_directories(dir / "audio/musique/chutes");  // an empty folder of the director's own
        fs::remove(dir / "archives");                          // and a standard one that went away

        auto j = BackupProject(s().Backup(), id, target.id);
        ASSERT_TRUE(j.has_value()) << j.error().text;
        Job done = env.Wait(*j, 60s);
        ASSERT_EQ(done.status, "done") << done.error << "\n" << env.Log(done);
        auto recs = records(id);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].target, target.id);

        // The remote holds the project byte for byte, without caches, segments or partial renders.
        auto sent = testing::ReadTree(remote / "p1");
        auto local = testing::ReadTree(dir);
        for (auto& [rel, data] : kExcluded) {
            EXPECT_FALSE(sent.contains(rel)) << rel << " was sent";
            local.erase(rel);
        }
        local.erase("projet.json");  // rewritten by the record since the copy
        sent.erase("projet.json");
        EXPECT_EQ(sent, local);
        for (auto& [rel, data] : kKept) EXPECT_TRUE(sent.contains(rel)) << rel;

        auto listed = RemoteProjects(s().Backup(), target.id);
        ASSERT_TRUE(listed.has_value()) << listed.error().text;
        EXPECT_EQ(*listed, std::vector<std::string>{"p1"});

        auto r = RestoreProject(s().Backup(), target.id, "p1");
        ASSERT_TRUE(r.has_value()) << r.error().text;
        EXPECT_EQ(r->type, "restore");
        EXPECT_EQ(r->lane, "net");
        EXPECT_EQ(r->project, "");
        EXPECT_EQ(r->title, "Restauration · p1");
        Job restored = env.Wait(*r, 60s);
        ASSERT_EQ(restored.status, "done") << restored.error << "\n" << env.Log(restored);
        ASSERT_EQ(restored.outputs.size(), 1u);
        std::string folder = restored.outputs[0];
        EXPECT_TRUE(std::regex_match(folder, std::regex(R"(p1-restaure-\d{8}-\d{4})"))) << folder;
        EXPECT_NE(env.Log(restored).find("Projet restauré : " + folder), std::string::npos);

        auto back = testing::ReadTree(s().projects->Root() / folder);
        auto remoteNow = testing::ReadTree(remote / "p1");
        back.erase("projet.json");  // the copy's name says it was restored
        remoteNow.erase("projet.json");
        back.erase(".studio/history.jsonl");  // where that renaming is the first step
        EXPECT_EQ(back, remoteNow);
        for (auto& [rel, data] : kKept) EXPECT_EQ(back[rel], data) << rel;
        EXPECT_TRUE(fs::is_directory(s().projects->Root() / folder / "audio/musique/chutes"))
            << "empty folders come back";
        for (auto f : kStandardFolders) EXPECT_TRUE(fs::is_directory(s().projects->Root() / folder / f)) << f;
        // The store sees the restored folder as a project of its own.
        auto loaded = s().projects->Load(folder);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
        EXPECT_EQ(loaded->id, folder);
        EXPECT_TRUE(std::regex_match(loaded->name, std::regex(R"(p1 \(restauré le \d{2}/\d{2}/\d{4}\))")))
            << loaded->name;
    }

    BackupStudio env;
};

TEST_F(RealRemoteTest, RoundTripThroughALocalRemoteOfTheUsersConfiguration) {
    fs::path root = usePersoRemote();
    roundTrip({.id = "mine", .name = "Disque", .type = "remote", .path = "/studio/backups/", .remote = "perso"},
              root / "studio/backups");
}

TEST_F(RealRemoteTest, TheHistoryTravelsWithTheBackup) {
    fs::path root = usePersoRemote();
    BackupTarget target{.id = "mine", .name = "Disque", .type = "remote", .path = "/b/", .remote = "perso"};
    env.SetTargets({target});
    std::string id = env.MakeProject("p1", {});
    for (auto name : {"Ouverture", "Final"})
        ASSERT_TRUE(s().projects->Update(id, [&](Project& p) -> Result<> {
            p.shots.push_back({.id = std::string("s-") + name, .name = name});
            return {};
        }));
    const auto before = s().projects->History(id, 0, 10);
    ASSERT_TRUE(before) << before.error().text;

    auto j = BackupProject(s().Backup(), id, target.id);
    ASSERT_TRUE(j.has_value()) << j.error().text;
    ASSERT_EQ(env.Wait(*j, 60s).status, "done");
    EXPECT_TRUE(fs::exists(root / "b/p1/.studio/history.jsonl"));
    auto r = RestoreProject(s().Backup(), target.id, "p1");
    ASSERT_TRUE(r.has_value()) << r.error().text;
    Job restored = env.Wait(*r, 60s);
    ASSERT_EQ(restored.status, "done") << restored.error;
    const std::string copy = restored.outputs.at(0);

    // The copy's history is the original's, with the renaming of the copy on top; it undoes there.
    auto after = s().projects->History(copy, 0, 10);
    ASSERT_TRUE(after) << after.error().text;
    ASSERT_EQ(after->total, before->total + 1);
    EXPECT_EQ(after->items[0].detail, "restore");
    for (size_t i = 0; i < before->items.size(); ++i) EXPECT_EQ(after->items[i + 1].label, before->items[i].label);
    ASSERT_TRUE(s().projects->Undo(copy));
    auto undone = s().projects->Undo(copy);
    ASSERT_TRUE(undone) << undone.error().text;
    ASSERT_EQ(undone->shots.size(), 1u);
    EXPECT_EQ(undone->shots[0].name, "Ouverture");
    EXPECT_EQ(s().projects->Load(id)->shots.size(), 2u) << "the original keeps its state";
}

TEST_F(RealRemoteTest, RoundTripThroughSftpWithTheHostKeyChecked) {
    testing::SshServer ssh(env.Home() / "sshd");
    fs::create_directories(env.Home() / ".ssh");
    std::ofstream(env.Home() / ".ssh/known_hosts") << ssh.KnownHostsLine();
    roundTrip({.id = "nas",
               .name = "NAS",
               .type = "sftp",
               .endpoint = ssh.Endpoint(),
               .user = ssh.User(),
               .path = "sauvegardes"},
              ssh.Root() / "sauvegardes");
}

TEST_F(RealRemoteTest, RoundTripThroughWebdavOverTLSWithAPassword) {
    testing::WebdavServer dav(env.Home() / "dav", "alice", "dav-pass-42");
    ASSERT_TRUE(SetSecret("backup-dav", "dav-pass-42").has_value());
    roundTrip(
        {.id = "dav", .name = "Partage", .type = "webdav", .endpoint = dav.Url(), .user = "alice", .path = "orvalis"},
        dav.Root() / "orvalis");
}

TEST_F(RealRemoteTest, SftpRefusesAnUnknownOrChangedHostKey) {
    testing::OneRcloneTry once;
    testing::SshServer ssh(env.Home() / "sshd");
    env.SetTargets({{.id = "nas", .name = "NAS", .type = "sftp", .endpoint = ssh.Endpoint(), .user = ssh.User()}});
    env.MakeProject("p1", kKept);
    // No known_hosts file at all: the request says so, and what to do, before any job or copy.
    auto backup = BackupProject(s().Backup(), "p1", "nas");
    auto listing = RemoteProjects(s().Backup(), "nas");
    ASSERT_FALSE(backup.has_value());
    ASSERT_FALSE(listing.has_value());
    for (const Error& refused : {backup.error(), listing.error()}) {
        EXPECT_EQ(refused.Code(), "BACKUP_KNOWN_HOSTS_MISSING");
        EXPECT_NE(refused.text.find("ssh -p " + ssh.Endpoint().substr(ssh.Endpoint().find(':') + 1)), std::string::npos)
            << refused.text;
    }
    EXPECT_TRUE(s().jobs->List("p1", 10).empty());
    // The file went away after the job was accepted: the job fails with the same code.
    fs::create_directories(env.Home() / ".ssh");
    std::ofstream(env.Home() / ".ssh/known_hosts") << ssh.KnownHostsLine();
    {
        std::vector<Job> blockers;  // both "net" workers busy until the file is gone
        for (int i = 0; i < 2; ++i)
            blockers.push_back(s().jobs->Submit(
                {.lane = "net", .type = "backup", .title = "occupe", .run = [](JobCtx& ctx) -> Result<> {
                     ctx.Cancelled().Wait();
                     return Fail("CANCELLED");
                 }}));
        auto queued = BackupProject(s().Backup(), "p1", "nas");
        ASSERT_TRUE(queued.has_value()) << queued.error().text;
        fs::remove(env.Home() / ".ssh/known_hosts");
        for (auto& b : blockers) s().jobs->Cancel(b.id);
        Job done = env.Wait(*queued, 60s);
        EXPECT_EQ(done.status, "failed");
        EXPECT_TRUE(done.error.starts_with("BACKUP_KNOWN_HOSTS_MISSING: ")) << done.error;
    }

    struct Case {
        const char* what;
        std::string knownHosts;
        const char* logSays;
    } cases[] = {
        {"a file without this server", "", "knownhosts: key is unknown"},
        {"a changed key", ssh.WrongKnownHostsLine(), "knownhosts: key mismatch"},
    };
    for (auto& c : cases) {
        fs::remove(env.Home() / ".ssh/known_hosts");
        std::ofstream(env.Home() / ".ssh/known_hosts") << c.knownHosts;
        Job done = env.Wait(*BackupProject(s().Backup(), "p1", "nas"), 60s);
        EXPECT_EQ(done.status, "failed") << c.what;
        EXPECT_EQ(done.error, "rclone: exit status 1") << c.what;
        EXPECT_NE(env.Log(done).find(c.logSays), std::string::npos) << c.what << "\n" << env.Log(done);
        EXPECT_TRUE(testing::ReadTree(ssh.Root()).empty()) << c.what;
        EXPECT_TRUE(records("p1").empty()) << c.what;
        auto listed = RemoteProjects(s().Backup(), "nas");
        ASSERT_FALSE(listed.has_value()) << c.what;
        EXPECT_EQ(listed.error().Code(), "BACKUP_UNREACHABLE");
    }
}

// The NUL-separated arguments of every child of this process.
std::vector<std::string> childCommandLines() {
    std::vector<std::string> out;
    std::string me = std::to_string(getpid());
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string pid = e.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid != me) continue;
        std::ifstream cmdline(e.path() / "cmdline", std::ios::binary);
        std::stringstream ss;
        ss << cmdline.rdbuf();
        out.push_back(ss.str());
    }
    return out;
}

TEST_F(RealRemoteTest, SecretsStayOutOfArgumentsAndLogsAndACancelledBackupKeepsTheRecords) {
    // A slow server keeps the copy running long enough to look at it.
    testing::WebdavServer dav(env.Home() / "dav", "alice", "slow-secret-pw", "1M");
    ASSERT_TRUE(SetSecret("backup-dav", "slow-secret-pw").has_value());
    env.SetTargets({{.id = "dav", .name = "Partage", .type = "webdav", .endpoint = dav.Url(), .user = "alice"}});
    env.MakeProject("p1", {{"plans/long.mp4", randomBytes(8'000'000, 3)}});

    auto j = BackupProject(s().Backup(), "p1", "dav");
    ASSERT_TRUE(j.has_value()) << j.error().text;
    // rclone's first statistics line arrives after two seconds.
    testing::WaitFor([&] { return s().jobs->Get(j->id)->detail.starts_with("Envoi "); }, 10s);
    Job running = *s().jobs->Get(j->id);
    ASSERT_EQ(running.status, "running");
    EXPECT_TRUE(running.detail.starts_with("Envoi ")) << running.detail;
    EXPECT_GE(running.progress, 0);

    auto lines = childCommandLines();
    bool sawCopy = false;
    for (auto& l : lines) {
        EXPECT_EQ(l.find("slow-secret-pw"), std::string::npos) << l;
        if (l.find(std::string("copy\0", 5)) != std::string::npos && l.find("studiodav:p1") != std::string::npos)
            sawCopy = true;
    }
    EXPECT_TRUE(sawCopy) << "the running rclone was not found among " << lines.size() << " children";

    ASSERT_TRUE(s().jobs->Cancel(j->id));
    Job cancelled = env.Wait(*j, 30s);
    EXPECT_EQ(cancelled.status, "cancelled");
    EXPECT_TRUE(records("p1").empty());
    std::string log = env.Log(cancelled);
    EXPECT_NE(log.find("$ "), std::string::npos);
    EXPECT_EQ(log.find("slow-secret-pw"), std::string::npos) << log;
    EXPECT_EQ(log.find("PASS"), std::string::npos) << log;
}

TEST_F(RealRemoteTest, ListingAnUnreachableTargetCarriesRclonesError) {
    testing::OneRcloneTry once;
    int port = testing::FreePort();  // nothing listens there
    env.SetTargets({{.id = "dav",
                     .name = "Partage",
                     .type = "webdav",
                     .endpoint = "https://127.0.0.1:" + std::to_string(port),
                     .user = "alice"}});
    auto r = RemoteProjects(s().Backup(), "dav");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Code(), "BACKUP_UNREACHABLE");
    EXPECT_TRUE(r.error().text.starts_with("BACKUP_UNREACHABLE: ")) << r.error().text;
    EXPECT_NE(r.error().text.find("connection refused"), std::string::npos) << r.error().text;
    // Not rclone's notice that the studio's own configuration file does not exist yet.
    EXPECT_EQ(r.error().text.find("using defaults"), std::string::npos) << r.error().text;
    EXPECT_LE(r.error().text.size(), std::string("BACKUP_UNREACHABLE: ").size() + 500);
}

// A target nothing was backed up to yet has no folder there: it lists no projects. A target that
// accepts the connection and never answers is reported at the time limit.
TEST_F(RealRemoteTest, ListingANewTargetAndASilentOne) {
    fs::path root = usePersoRemote();
    env.SetTargets({{.id = "mine", .name = "Disque", .type = "remote", .path = "orvalis/projets", .remote = "perso"}});
    auto listed = RemoteProjects(s().Backup(), "mine");
    ASSERT_TRUE(listed.has_value()) << listed.error().text;
    EXPECT_TRUE(listed->empty());
    EXPECT_FALSE(fs::exists(root / "orvalis")) << "listing creates nothing";

    testing::OneRcloneTry once;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // the kernel accepts; nobody speaks
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    env.SetTargets({{.id = "dav",
                     .name = "Partage",
                     .type = "webdav",
                     .endpoint = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)),
                     .user = "alice"}});
    auto start = std::chrono::steady_clock::now();
    auto silent = RemoteProjects(s().Backup(), "dav", 2s);
    ::close(listener);
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().text, "BACKUP_UNREACHABLE: no answer within 2 s");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(RealRemoteTest, TwoRestoresOfOneNameGetTwoFolders) {
    fs::path root = usePersoRemote();
    env.SetTargets({{.id = "mine", .name = "Disque", .type = "remote", .remote = "perso"}});
    std::ofstream((fs::create_directories(root / "p1"), root / "p1/projet.json")) << R"({"name":"Film"})";
    std::ofstream(root / "p1/plan.mp4") << "plan";
    env.MakeProject("p1");  // the name is taken locally

    auto a = RestoreProject(s().Backup(), "mine", "p1");
    auto b = RestoreProject(s().Backup(), "mine", "p1");
    ASSERT_TRUE(a.has_value() && b.has_value());
    Job da = env.Wait(*a), db = env.Wait(*b);
    ASSERT_EQ(da.status, "done") << da.error;
    ASSERT_EQ(db.status, "done") << db.error;
    EXPECT_NE(da.outputs.at(0), db.outputs.at(0));
    EXPECT_TRUE(std::regex_match(db.outputs[0], std::regex(R"(p1-restaure-\d{8}-\d{4}(-2)?)"))) << db.outputs[0];
    for (auto* d : {&da, &db}) {
        auto tree = testing::ReadTree(s().projects->Root() / d->outputs[0]);
        EXPECT_EQ(tree["plan.mp4"], "plan");
        // Restored beside the original "p1", each copy says so in its name.
        auto name = s().projects->Load(d->outputs[0])->name;
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(Film \(restauré le \d{2}/\d{2}/\d{4}\))"))) << name;
    }
    // The local project was not touched.
    EXPECT_FALSE(fs::exists(s().projects->Root() / "p1/plan.mp4"));
}

TEST_F(RealRemoteTest, RestoreFailures) {
    fs::path root = usePersoRemote();
    env.SetTargets({{.id = "mine", .name = "Disque", .type = "remote", .remote = "perso"}});
    fs::create_directories(root / "loose");
    std::ofstream(root / "loose/notes.txt") << "pas un projet";

    // A folder without a project document: the job fails and the copy stays.
    Job loose = env.Wait(*RestoreProject(s().Backup(), "mine", "loose"));
    EXPECT_EQ(loose.status, "failed");
    EXPECT_EQ(loose.error, "RESTORE_NOT_A_PROJECT");
    EXPECT_EQ(testing::ReadTree(s().projects->Root() / "loose"),
              (std::map<std::string, std::string>{{"notes.txt", "pas un projet"}}));

    // A name the target does not hold: rclone's failure, and the claimed folder is given back.
    Job absent = env.Wait(*RestoreProject(s().Backup(), "mine", "absent"));
    EXPECT_EQ(absent.status, "failed");
    EXPECT_TRUE(absent.error.starts_with("rclone: exit status")) << absent.error;
    EXPECT_FALSE(fs::exists(s().projects->Root() / "absent"));

    // A restore cancelled while it waits for a worker gives its claimed folder back at once.
    std::vector<Job> blockers;
    for (int i = 0; i < 2; ++i)  // both "net" workers busy
        blockers.push_back(
            s().jobs->Submit({.lane = "net", .type = "backup", .title = "occupe", .run = [](JobCtx& ctx) -> Result<> {
                                  ctx.Cancelled().Wait();
                                  return Fail("CANCELLED");
                              }}));
    std::ofstream((fs::create_directories(root / "p2"), root / "p2/projet.json")) << "{}";
    auto queued = RestoreProject(s().Backup(), "mine", "p2");
    ASSERT_TRUE(queued.has_value());
    EXPECT_TRUE(fs::is_directory(s().projects->Root() / "p2"));  // claimed on acceptance
    ASSERT_TRUE(s().jobs->Cancel(queued->id));
    EXPECT_FALSE(fs::exists(s().projects->Root() / "p2"));
    for (auto& b : blockers) s().jobs->Cancel(b.id);

    struct Case {
        const char* target;
        const char* name;
        const char* want;
    } cases[] = {
        {"mine", "P1", "PROJECT_NOT_FOUND"},    {"mine", "-p1", "PROJECT_NOT_FOUND"},
        {"mine", "../p1", "PROJECT_NOT_FOUND"}, {"mine", "", "PROJECT_NOT_FOUND"},
        {"zz", "p1", "BACKUP_NOT_FOUND"},
    };
    for (auto& c : cases) {
        auto r = RestoreProject(s().Backup(), c.target, c.name);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text, c.want) << c.name;
    }
}

TEST(RestoreFolderName, Cases) {
    std::tm at{};
    at.tm_year = 2026 - 1900;
    at.tm_mon = 0;
    at.tm_mday = 5;
    at.tm_hour = 9;
    at.tm_min = 7;
    EXPECT_EQ(RestoreFolderName("p1", at), "p1-restaure-20260105-0907");
    EXPECT_EQ(RestoreFolderName("p1", at, 2), "p1-restaure-20260105-0907-2");
    // Too long: its last 64 bytes, without the hyphens they start with.
    std::string name = std::string(23, 'a') + "-" + std::string(40, 'b');  // 64 bytes; the cut falls on the hyphen
    EXPECT_EQ(RestoreFolderName(name, at), std::string(40, 'b') + "-restaure-20260105-0907");
    EXPECT_EQ(RestoreFolderName(std::string(64, 'c'), at), std::string(41, 'c') + "-restaure-20260105-0907");
}

}  // namespace
}  // namespace studio
