/*
 * Builds the surroundings the backup tests run in: a studio on a temporary home, a stub rclone
 * driven and observed through files, and real SFTP and WebDAV servers on loopback. The stub reads
 * control files from the "rclone-stub" folder in the home and leaves numbered call files there,
 * which are parsed back into arguments and environment. Set-up steps that fail throw, so a test
 * does not go on with half its surroundings. Server processes are held by Daemon objects and end
 * with their owner.
 */
#include "studio/backup/backup_testing.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/core/strings.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/project_store.h"

namespace studio::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that is missing or cannot be opened reads as empty text, so callers cannot tell it from
// an empty one.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates the missing parent folders first and replaces whatever the file held.
void spit(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Runs a set-up program to its end; a failure stops the test's fixture.
std::string mustRun(const Command& cmd, std::string_view input = {}) {
    auto r = RunCapture(cmd, input, true);
    // A program that never ran has only an error text; one that ran and failed is reported with
    // its output.
    if (!r || !r->status.Ok())
        throw std::runtime_error(cmd.program.string() + " failed: " + (r ? r->out : r.error().text));
    return r->out;
}

std::string realRclone() {
    auto p = LookPath("rclone");
    if (!p) throw std::runtime_error("rclone is not installed");
    return p->string();
}

}  // namespace

// home_ is declared before studio_, so the private home is in place when Config::Load runs. The
// settings come first because the project store is built on them.
BackupStudio::BackupStudio() : studio_(std::make_unique<Studio>()) {
    studio_->cfg = Config::Load();
    studio_->projects = std::make_shared<Projects>(*studio_->cfg);
    studio_->jobs = Jobs::Open(Home() / "jobs.json", Home() / "logs");
}

BackupStudio::~BackupStudio() { studio_.reset(); }  // the job engine stops before the home goes

fs::path BackupStudio::ProjectsRoot() const { return studio_->projects->Root(); }

// Works on a copy of the current settings and replaces just the backup targets, so the other
// settings survive.
void BackupStudio::SetTargets(std::vector<BackupTarget> targets) {
    Settings s = studio_->cfg->Get();
    s.backups = std::move(targets);
    auto r = studio_->cfg->Set(std::move(s));
    if (!r) throw std::runtime_error("settings: " + r.error().text);
}

// The files go under the ID the store returned, which need not equal the name asked for. Relative
// paths may have subfolders, since spit creates them.
std::string BackupStudio::MakeProject(const std::string& name, const std::map<std::string, std::string>& files) {
    auto p = studio_->projects->Create({.name = name});
    if (!p) throw std::runtime_error("create: " + p.error().text);
    for (auto& [rel, data] : files) spit(ProjectsRoot() / p->id / rel, data);
    return p->id;
}

Job BackupStudio::Wait(const Job& j, std::chrono::seconds limit) {
    auto done = studio_->jobs->Wait(j.id, limit);
    if (!done) {
        // The failure is recorded without ending the test. The job is then cancelled and waited
        // for again, so the caller gets its final state rather than one still running.
        ADD_FAILURE() << "job " << j.id << " did not finish in " << limit.count() << " s";
        studio_->jobs->Cancel(j.id);
        return *studio_->jobs->Wait(j.id, 30s);
    }
    return *done;
}

std::string BackupStudio::Log(const Job& j) const { return slurp(studio_->jobs->LogPath(j.id)); }

void BackupStudio::InstallStubRclone() {
    fs::path bin = Home() / ".local" / "bin";
    fs::create_directories(bin);
    // Overwriting lets a test install the stub again, for instance after removing it to act out a
    // missing rclone.
    fs::copy_file(fs::path(ORVALIS_SOURCE_DIR) / "src/studio/backup/testdata/rclone", bin / "rclone",
                  fs::copy_options::overwrite_existing);
    // The copy must be executable to be run as a program, whatever mode the source file has.
    fs::permissions(bin / "rclone", fs::perms(0755));
}

void BackupStudio::StubControl(const std::string& name, const std::string& content) {
    spit(Home() / "rclone-stub" / name, content);
}

std::string BackupStudio::StubCall::Var(std::string_view name) const {
    // The "=" right after the name makes the match exact: "PATH" finds "PATH=/bin" and returns
    // "/bin", but passes over "PATHEXT=x". The size check comes first so that the index stays
    // inside the entry. Among equal names the first counts, as it does for rclone.
    for (auto& e : env)
        if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') return e.substr(name.size() + 1);
    return {};
}

std::vector<BackupStudio::StubCall> BackupStudio::StubCalls() const {
    std::vector<StubCall> calls;
    for (int n = 1;; ++n) {
        fs::path base = Home() / "rclone-stub" / ("call-" + std::to_string(n));
        // Calls are numbered from 1 without gaps, so the first missing number ends the list, and
        // the result is in the order of the numbers.
        if (!fs::exists(base.string() + ".args")) break;
        StubCall c;
        std::istringstream args(slurp(base.string() + ".args")), env(slurp(base.string() + ".env"));
        for (std::string line; std::getline(args, line);) c.args.push_back(line);
        for (std::string line; std::getline(env, line);) c.env.push_back(line);
        calls.push_back(std::move(c));
    }
    return calls;
}

// A path that is no folder gives an empty map instead of an exception. Empty subfolders leave no
// trace in the result, as only regular files are entered.
std::map<std::string, std::string> ReadTree(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return tree;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) tree[fs::relative(e.path(), dir).string()] = slurp(e.path());
    return tree;
}

void Daemon::Stop() {
    // An empty or moved-from Daemon has nothing to stop. Resetting p_ at the end makes a second
    // call harmless.
    if (!p_ || p_->Pid() <= 0) return;
    p_->Signal(SIGTERM);
    (void)p_->Wait();
    p_.reset();
}

SshServer::SshServer(const fs::path& dir) : root_(dir / "sftp-root"), sshd_(dir, root_) {
    fs::create_directories(root_);
    std::string sock = (dir / "agent.sock").string();
    // With "-D" the agent stays in the foreground, so the process held by agent_ is the agent
    // itself and not a parent that has already forked and left.
    auto agent = Spawn({.program = "ssh-agent", .args = {"-D", "-a", sock}}, {});
    if (!agent) throw std::runtime_error("ssh-agent: " + agent.error().text);
    agent_ = Daemon(std::move(*agent));
    // The socket must exist before ssh-add runs, and SSH_AUTH_SOCK must be set by then too,
    // because that is how ssh-add finds the agent.
    WaitFor([&] { return fs::exists(sock); });
    env_.Set("SSH_AUTH_SOCK", sock);
    mustRun({.program = "ssh-add", .args = {"-q", (dir / "client_key").string()}});
}

// The name of the account running the tests, or "root" when it has no passwd entry.
std::string SshServer::User() const {
    const passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "root";
}

WebdavServer::WebdavServer(const fs::path& dir, std::string user, std::string pass, std::string bwlimit)
    : dir_(dir), root_(dir / "dav-root") {
    fs::create_directories(root_);
    // The address stands in subjectAltName because Go's TLS client, which rclone uses, ignores the
    // common name. "-nodes" leaves the key without a passphrase, so the server can start
    // unattended.
    mustRun({.program = "openssl",
             .args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                      (dir_ / "key.pem").string(), "-out", (dir_ / "cert.pem").string(), "-days", "2", "-subj",
                      "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}});
    port_ = FreePort();
    // "/dev/null" as configuration keeps the server independent of any rclone.conf of the user.
    std::vector<std::string> args = {"serve",
                                     "webdav",
                                     root_.string(),
                                     "--addr",
                                     "127.0.0.1:" + std::to_string(port_),
                                     "--cert",
                                     (dir_ / "cert.pem").string(),
                                     "--key",
                                     (dir_ / "key.pem").string(),
                                     "--config",
                                     "/dev/null"};
    if (!bwlimit.empty()) args.insert(args.end(), {"--bwlimit", bwlimit});
    // The server's own credentials through rclone's flag variables, so that no password of the
    // test stands in any process's arguments.
    auto env = Environ();
    env.push_back("RCLONE_USER=" + user);
    env.push_back("RCLONE_PASS=" + pass);
    auto serve = Spawn({.program = realRclone(), .args = args, .env = env}, {});
    if (!serve) throw std::runtime_error("rclone serve: " + serve.error().text);
    // Handed over before the port check: if that throws, the members already built are destroyed
    // and the server is stopped with them.
    serve_ = Daemon(std::move(*serve));
    // Reaches the studio's rclone runs through the inherited environment, so they accept the
    // self-signed certificate.
    env_.Set("SSL_CERT_FILE", (dir_ / "cert.pem").string());
    if (!WaitForPort(port_)) throw std::runtime_error("rclone serve webdav did not listen");
}

}  // namespace studio::testing
