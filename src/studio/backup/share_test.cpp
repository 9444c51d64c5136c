// Publication by SSH: names, paths and links; the refusals made before any job; and real
// transfers with scp and ssh against a private sshd on loopback.
#include "studio/backup/share.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "studio/backup/sshd_testing.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/project_store.h"
#include "studio/projects/sandbox_testing.h"

using namespace std::chrono_literals;

namespace studio {
namespace {

namespace fs = std::filesystem;

// 31 December 2026, 09:05 local time, whatever the machine's zone.
std::chrono::system_clock::time_point at0905() {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 11 is December.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 9;
    t.tm_min = 5;
    // The stamp is formatted with "%Y%m%d-%H%M", so these seconds must vanish: 09:05:42 still
    // gives "0905".
    t.tm_sec = 42;
    // A negative value lets mktime work out daylight saving for that date. PublishedName converts
    // back with localtime_r in the same zone, so the expected stamps hold wherever the test runs.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Stem and extension are slugged separately and the stamp goes between them: "Film Final.MP4"
// splits into "Film Final" and ".MP4", giving "film-final", the stamp, then ".mp4". When the
// extension slugs to nothing, as in "vide.;$()", its dot is dropped as well.
TEST(PublishedName, Cases) {
    struct Case {
        const char *project, *file, *want;
    };
    const Case cases[] = {
        {"p1", "Film Final.MP4", "p1-film-final-20261231-0905.mp4"},
        {"p1", "Notes", "p1-notes-20261231-0905"},  // no extension
        {"p1", "Été 2025 — Lancement!.Mov", "p1-ete-2025-lancement-20261231-0905.mov"},
        {"p1", "archive.tar.GZ", "p1-archive-tar-20261231-0905.gz"},  // only the last extension
        {"ma-marque-2", "Clip.Final Cut", "ma-marque-2-clip-20261231-0905.final-cut"},
        // What a shell or the remote command line would read is slugged away in the extension too.
        {"p1", "evil.mp4;touch $(x)", "p1-evil-20261231-0905.mp4-touch-x"},
        {"p1", "evil.mp4\nrm -rf ~", "p1-evil-20261231-0905.mp4-rm-rf"},
        {"p1", "point final.", "p1-point-final-20261231-0905"},
        {"p1", "vide.;$()", "p1-vide-20261231-0905"},
    };
    for (const auto& c : cases) EXPECT_EQ(PublishedName(c.project, c.file, at0905()), c.want) << c.file;
}

// The remote path is folder, "/" and name passed through CleanPath, so "/var/www//videos/" loses
// its doubled slashes and "www/./old/../videos" becomes "www/videos", still relative. The base
// address is not cleaned that way; it just loses its trailing slashes.
TEST(PlanShare, PathAndLink) {
    struct Case {
        const char *dir, *base, *file, *path, *link;
    };
    const Case cases[] = {
        {"/var/www/videos", "https://v.example.com/films", "Film Final.MP4",
         "/var/www/videos/p1-film-final-20261231-0905.mp4",
         "https://v.example.com/films/p1-film-final-20261231-0905.mp4"},
        // A trailing "/" on the base address does not double the separator.
        {"/var/www//videos/", "https://v.example.com/", "a.mp4", "/var/www/videos/p1-a-20261231-0905.mp4",
         "https://v.example.com/p1-a-20261231-0905.mp4"},
        {"www/./old/../videos", "https://v.example.com", "a.mp4", "www/videos/p1-a-20261231-0905.mp4",
         "https://v.example.com/p1-a-20261231-0905.mp4"},
        // The name is one escaped path segment of the link.
        {"/srv", "https://v.example.com/x", "Clip.M P4", "/srv/p1-clip-20261231-0905.m-p4",
         "https://v.example.com/x/p1-clip-20261231-0905.m-p4"},
        {"/srv", "https://v.example.com", "Clip.m#4?", "/srv/p1-clip-20261231-0905.m-4",
         "https://v.example.com/p1-clip-20261231-0905.m-4"},
    };
    for (const auto& c : cases) {
        auto t = PlanShare({.sshHost = "me@host", .remoteDir = c.dir, .publicBaseUrl = c.base}, "p1", c.file, at0905());
        // ASSERT rather than EXPECT: the lines below dereference the result, which is valid only
        // when it holds a target.
        ASSERT_TRUE(t) << c.dir << ": " << t.error().text;
        EXPECT_EQ(t->remotePath, c.path) << c.dir;
        EXPECT_EQ(t->link, c.link) << c.dir;
    }
}

// Emptiness is tested before the characters, so an empty setting reports "SHARE_NOT_CONFIGURED"
// and not "SHARE_SETTINGS_INVALID". Most refusals come from CheckShareSettings; "./-R/x" gets
// through it and is stopped in PlanShare, once the path has been cleaned.
TEST(PlanShare, RefusesMissingAndUnsafeSettings) {
    struct Case {
        const char *host, *dir, *base, *want;
    };
    const Case cases[] = {
        {"", "/srv", "https://v.example.com", "SHARE_NOT_CONFIGURED"},
        {"me@host", "", "https://v.example.com", "SHARE_NOT_CONFIGURED"},
        {"me@host", "/srv", "", "SHARE_NOT_CONFIGURED"},
        {"me@host", "/srv/mes videos", "https://v.example.com", "SHARE_SETTINGS_INVALID"},
        {"me@host;reboot", "/srv", "https://v.example.com", "SHARE_SETTINGS_INVALID"},
        {"me@host", "/srv/$(id)", "https://v.example.com", "SHARE_SETTINGS_INVALID"},
        {"me@host", "/srv/it's", "https://v.example.com", "SHARE_SETTINGS_INVALID"},
        // These pass the character check but scp and ssh would take them for options.
        {"-F/tmp/evil_config", "/srv", "https://v.example.com", "SHARE_SETTINGS_INVALID"},
        {"-oProxyCommand", "/srv", "https://v.example.com", "SHARE_SETTINGS_INVALID"},
        {"me@host", "-r", "https://v.example.com", "SHARE_SETTINGS_INVALID"},
        {"me@host", "./-R/x", "https://v.example.com", "SHARE_SETTINGS_INVALID"},  // "-R/x/…" once cleaned
        {"tmp/host", "/srv", "https://v.example.com", "SHARE_SETTINGS_INVALID"},   // a local path to scp
    };
    for (const auto& c : cases) {
        auto t = PlanShare({.sshHost = c.host, .remoteDir = c.dir, .publicBaseUrl = c.base}, "p1", "a.mp4", at0905());
        ASSERT_FALSE(t) << c.host << " " << c.dir;
        EXPECT_EQ(t.error().text, c.want) << c.host << " " << c.dir;
    }
}

// A real shell parses the quoted text, so the test does not depend on how the quoting is written.
// printf repeats its format for each argument: "a b" split in two would print "a|b|" instead of "a
// b|". "%s" copies backslashes unchanged, so the output can be compared byte for byte.
TEST(ShellQuote, ThePosixShellReadsOneWordBack) {
    const char* words[] = {"", "plain", "a b", "it's", "''", "$(touch /tmp/x) `id` ; rm *", "back\\slash\n\"q\""};
    for (const char* w : words) {
        auto r = RunCapture({.program = "/bin/sh", .args = {"-c", "printf '%s|' " + ShellQuote(w)}});
        ASSERT_TRUE(r && r->status.Ok()) << w;
        EXPECT_EQ(r->out, std::string(w) + "|") << ShellQuote(w);
    }
}

// The store, the settings and the engine of one test.
struct Studio {
    explicit Studio(ShareSettings share) {
        jobs = Jobs::Open(box.dir / "jobs.json", box.dir / "logs");
        // The current settings are read, changed and stored whole, so that replacing the share
        // part leaves the sandbox's other settings as they were.
        Settings s = box.cfg->Get();
        s.share = std::move(share);
        auto set = box.cfg->Set(s);
        // A constructor cannot return a failure, and gtest's ASSERT macros cannot be used in one,
        // so a refused setting ends the test by exception.
        if (!set) throw std::runtime_error(set.error().text);
        box.Create("p1");
    }
    // Declared before jobs, hence built first and destroyed last. The engine keeps its files in
    // this folder, and a share job holds a reference to the store, which must outlive the engine.
    testing::StoreSandbox box;
    std::shared_ptr<Jobs> jobs;
};

// The argument vectors as the programs receive them: options first, "--" before the first word
// that comes from settings or the project, the file before the destination, and the remote
// command quoted for the shell that reads it.
TEST(ShareCommands, OptionsEndBeforeTheWordsAndTheRemoteCommandIsQuoted) {
    // Such a path would never get through PlanShare; it is built by hand to try the quoting alone.
    // ShareCommandsFor reads just remotePath, so the name and link do not matter here.
    const ShareTarget t{.name = "x", .remotePath = "/srv/it's $(x)/-f a.mp4", .link = ""};
    auto [scp, ssh] = ShareCommandsFor("me@host", "/p/Film Final.mp4", t);
    const std::vector<std::string> options = {"-o", "BatchMode=yes", "-o", "ConnectTimeout=15", "--"};
    auto with = [&](std::vector<std::string> tail) {
        auto v = options;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // The folder is left out of the comparison because it depends on where the search finds the
    // program on this machine.
    EXPECT_EQ(scp.program.filename(), "scp");
    EXPECT_EQ(scp.args, with({"/p/Film Final.mp4", "me@host:/srv/it's $(x)/-f a.mp4"}));
    EXPECT_EQ(ssh.program.filename(), "ssh");
    // Each quote in the path closes the quoted text, adds an escaped quote and opens it again:
    // /srv/it's becomes '/srv/it'\''s. The scp destination above carries the same path without
    // that quoting.
    EXPECT_EQ(ssh.args, with({"me@host", "chmod 644 '/srv/it'\\''s $(x)/-f a.mp4'"}));
}

// Share resolves the path, plans the target, checks the file and only then submits, so each
// refusal returns before a job exists.
TEST(Share, RequestErrorsCreateNoJob) {
    Studio st({.sshHost = "me@host", .remoteDir = "/srv", .publicBaseUrl = "https://v.example.com"});
    st.box.Write("p1", "exports/film.mp4");
    struct Case {
        const char *project, *path, *want;
    };
    const Case cases[] = {
        {"nope", "exports/film.mp4", "PROJECT_NOT_FOUND"},
        {"p1", "", "PATH_INVALID"},
        {"p1", "exports/missing.mp4", "FILE_NOT_FOUND"},
        {"p1", "exports", "FILE_NOT_FOUND"},  // a folder
    };
    for (const auto& c : cases) {
        auto j = Share(*st.box.store, *st.box.cfg, *st.jobs, c.project, c.path);
        ASSERT_FALSE(j) << c.path;
        EXPECT_EQ(j.error().text, c.want) << c.path;
    }

    // Share reads the settings at each call, so the change counts without a new engine. Project
    // and file are valid this time, which leaves the empty address as the sole cause of the
    // refusal.
    Settings s = st.box.cfg->Get();
    s.share.publicBaseUrl.clear();
    ASSERT_TRUE(st.box.cfg->Set(s));
    auto j = Share(*st.box.store, *st.box.cfg, *st.jobs, "p1", "exports/film.mp4");
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().text, "SHARE_NOT_CONFIGURED");
    // Checked once at the end, this covers all five refusals above.
    EXPECT_TRUE(st.jobs->List("", 10).empty());
}

class RealTransfer : public ::testing::Test {
  protected:
    // The server comes first: its mount namespace must exist before the engine starts threads.
    testing::PrivateSshd sshd_;
    // Initialised from sshd_, so it has to stay declared after it.
    fs::path www_ = sshd_.dir / "www" / "videos";

    std::unique_ptr<Studio> studio(const std::string& host) {
        fs::create_directories(www_);
        return std::make_unique<Studio>(ShareSettings{
            .sshHost = host, .remoteDir = www_.string(), .publicBaseUrl = "https://v.example.com/films/"});
    }
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // content mismatch.
    static std::string read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(RealTransfer, PublishesWorldReadableAndRecordsTheLink) {
    auto st = studio("share-test");
    struct Case {
        const char *file, *pattern;
    };
    // The second name carries shell syntax in its extension: it arrives slugged, and nothing of
    // it runs on the server.
    const Case cases[] = {
        {"exports/Film Final.MP4", R"(p1-film-final-\d{8}-\d{4}\.mp4)"},
        {"exports/Clip.it's $(touch x) ;x", R"(p1-clip-\d{8}-\d{4}\.it-s-touch-x-x)"},
    };
    // Both cases share one project and one server folder, so files and recorded links add up:
    // after pass n there must be n of each.
    size_t n = 0;
    for (const auto& c : cases) {
        // The content differs per case, so a mix-up between the two files would be noticed.
        std::string content = std::string("video ") + c.file;
        auto local = st->box.Write("p1", c.file, content);
        fs::permissions(local, fs::perms::owner_read | fs::perms::owner_write);  // 0600: chmod must widen it

        auto j = Share(*st->box.store, *st->box.cfg, *st->jobs, "p1", c.file);
        ASSERT_TRUE(j) << j.error().text;
        EXPECT_EQ(j->type, "share");
        EXPECT_EQ(j->lane, "net");
        EXPECT_EQ(j->project, "p1");
        EXPECT_EQ(j->title, "Partage · " + fs::path(c.file).filename().string());
        auto done = st->jobs->Wait(j->id, 60s);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, "done") << done->error << "\n" << st->jobs->Tail(j->id, 4096) << sshd_.Log();

        ASSERT_EQ(done->outputs.size(), 1u);
        std::string link = done->outputs[0];
        const std::string prefix = "https://v.example.com/films/";
        ASSERT_TRUE(link.starts_with(prefix)) << link;

        // The one file that arrived under the published name.
        std::vector<fs::path> arrived;
        // The stamp comes from the clock when Share is called, so the exact name is not known
        // beforehand and is found by pattern.
        for (auto& e : fs::directory_iterator(www_)) arrived.push_back(e.path());
        ASSERT_EQ(arrived.size(), ++n);
        fs::path remote;
        for (auto& p : arrived)
            if (std::regex_match(p.filename().string(), std::regex(c.pattern))) remote = p;
        ASSERT_FALSE(remote.empty()) << c.file;
        EXPECT_EQ(read(remote), content);
        struct stat s {};
        ASSERT_EQ(::stat(remote.c_str(), &s), 0);
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode
        // must be exactly 0644.
        EXPECT_EQ(s.st_mode & 07777, 0644u);
        EXPECT_EQ(link, prefix + PathEscape(remote.filename().string()));
        EXPECT_FALSE(fs::exists(sshd_.dir / "home" / "x"));

        auto p = st->box.store->Load("p1");
        ASSERT_TRUE(p);
        ASSERT_EQ(p->shares.size(), n);
        // The record keeps the path as given to Share, relative to the project, not the resolved
        // local path.
        EXPECT_EQ(p->shares.back().path, c.file);
        EXPECT_EQ(p->shares.back().url, link);
        EXPECT_LT(Time::Now().Unix() - p->shares.back().at.Unix(), 120);
        EXPECT_NE(st->jobs->Tail(j->id, 65536).find("Lien : " + link), std::string::npos);
    }
}

// Share checks the form of the settings, not whether the server answers, so the job is accepted
// and fails later. When scp fails the body returns at once: chmod, the project record and the
// output are all skipped.
TEST_F(RealTransfer, FailuresFailTheJobAndRecordNothing) {
    struct Case {
        const char *host, *why;
    };
    const Case cases[] = {
        {"share-closed", "nothing listens there"},
        {"share-stranger", "the server refuses the key"},
    };
    for (const auto& c : cases) {
        // A new project and engine for each case, while the server folder is shared and must stay
        // empty throughout.
        auto st = studio(c.host);
        st->box.Write("p1", "exports/film.mp4", "video");
        auto j = Share(*st->box.store, *st->box.cfg, *st->jobs, "p1", "exports/film.mp4");
        ASSERT_TRUE(j) << j.error().text;
        auto done = st->jobs->Wait(j->id, 60s);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, "failed") << c.why;
        // The prefix shows that the copy failed and not the chmod; the exit code itself is left
        // open.
        EXPECT_TRUE(done->error.starts_with("scp: exit status ")) << c.why << ": " << done->error;
        EXPECT_TRUE(done->outputs.empty()) << c.why;
        EXPECT_TRUE(fs::is_empty(www_)) << c.why;
        auto p = st->box.store->Load("p1");
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->shares.empty()) << c.why;
    }
}

}  // namespace
}  // namespace studio
