#pragma once
// Support for the backup tests: a studio on a private home, the stub rclone, and real remotes on
// loopback (a private sshd with an ssh-agent, rclone's own WebDAV server over TLS).
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "studio/app/studio.h"
#include "studio/config/backup_target.h"
#include "studio/core/process.h"
#include "studio/jobs/job.h"
#include "studio/backup/sshd_testing.h"
#include "studio/testing/testing.h"

namespace studio::testing {

// A studio whose settings, projects, jobs and logs all live in a fresh home folder.
class BackupStudio {
  public:
    BackupStudio();
    ~BackupStudio();
    Studio& App() { return *studio_; }
    const std::filesystem::path& Home() const { return home_.Path(); }
    std::filesystem::path ProjectsRoot() const;

    void SetTargets(std::vector<BackupTarget> targets);
    // A project with these files (relative path → content); returns its ID.
    std::string MakeProject(const std::string& name, const std::map<std::string, std::string>& files = {});
    // The finished job; fails the test after the time.
    Job Wait(const Job& j, std::chrono::seconds limit = std::chrono::seconds(30));
    std::string Log(const Job& j) const;

    // The stand-in rclone at ~/.local/bin/rclone, which `which` prefers to the real one.
    void InstallStubRclone();
    // A control file of the stub ("exit", "stderr", "hold", "lsjson").
    void StubControl(const std::string& name, const std::string& content);
    struct StubCall {
        std::vector<std::string> args;
        std::vector<std::string> env;                  // "K=V"
        std::string Var(std::string_view name) const;  // value, or empty
    };
    std::vector<StubCall> StubCalls() const;

  private:
    TempHome home_;
    std::unique_ptr<Studio> studio_;
};

// Every regular file under the folder (relative path → content).
std::map<std::string, std::string> ReadTree(const std::filesystem::path& dir);

// A child process that is stopped (SIGTERM, then reaped) when the object goes.
class Daemon {
  public:
    Daemon() = default;
    explicit Daemon(Process p) : p_(std::move(p)) {}
    Daemon(Daemon&& o) noexcept : p_(std::exchange(o.p_, std::nullopt)) {}
    Daemon& operator=(Daemon&& o) noexcept {
        Stop();
        p_ = std::exchange(o.p_, std::nullopt);
        return *this;
    }
    ~Daemon() { Stop(); }

  private:
    void Stop();
    std::optional<Process> p_;
};

// rclone retries a refused connection or handshake ten times, over some ten seconds; while this
// object lives it tries once, which is all a test of a refusal needs.
class OneRcloneTry : public ScopedEnv {
  public:
    OneRcloneTry() : ScopedEnv("RCLONE_LOW_LEVEL_RETRIES", "1") {}
};

// A private sshd on loopback that serves SFTP from `root` (as the starting folder), with the
// client key loaded into a private ssh-agent whose socket is SSH_AUTH_SOCK while it lives.
class SshServer {
  public:
    explicit SshServer(const std::filesystem::path& dir);
    int Port() const { return sshd_.Port(); }
    const std::filesystem::path& Root() const { return root_; }
    std::string Endpoint() const { return "127.0.0.1:" + std::to_string(Port()); }
    std::string User() const;
    // The known_hosts line of this server, and one with another key for the same address.
    std::string KnownHostsLine() const { return sshd_.KnownHostsLine(); }
    std::string WrongKnownHostsLine() const { return sshd_.KnownHostsLine(true); }

  private:
    std::filesystem::path root_;
    Sshd sshd_;
    Daemon agent_;
    ScopedEnv env_;  // SSH_AUTH_SOCK
};

// `rclone serve webdav` on loopback over TLS with a self-signed certificate that SSL_CERT_FILE
// trusts while the object lives; a user and password are required.
class WebdavServer {
  public:
    WebdavServer(const std::filesystem::path& dir, std::string user, std::string pass, std::string bwlimit = "");
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& Root() const { return root_; }

  private:
    std::filesystem::path dir_, root_;
    int port_ = 0;
    Daemon serve_;
    ScopedEnv env_;  // SSL_CERT_FILE
};

}  // namespace studio::testing
