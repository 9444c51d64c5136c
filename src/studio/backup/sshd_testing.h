#pragma once
// Private OpenSSH servers on loopback for tests that run the real ssh, scp and rclone.
//
// `Sshd` is the server: its own host key, a client key it accepts, and a key it knows nothing of.
// `PrivateSshd` adds a home folder that ssh and scp really read: they take ~/.ssh from the
// password database, not from $HOME, so the home is bound over the real one inside a mount
// namespace private to this test process (the machine's home is never touched).
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "studio/core/process.h"
#include "studio/testing/testing.h"

namespace studio::testing {

// An sshd on 127.0.0.1 with its files in `dir`: "hostkey", "client_key" (whose public half is the
// one authorised key) and "otherkey" (neither its host key nor an authorised one). SFTP sessions
// start in `sftpRoot` when one is given. Stopped when the object goes.
class Sshd {
  public:
    explicit Sshd(std::filesystem::path dir, const std::filesystem::path& sftpRoot = {}) : dir_(std::move(dir)) {
        namespace fs = std::filesystem;
        fs::create_directories(dir_);
        for (auto key : {"hostkey", "client_key", "otherkey"}) Keygen(dir_ / key);
        fs::copy_file(dir_ / "client_key.pub", dir_ / "authorized_keys");
        port_ = FreePort();
        std::string sftp = "internal-sftp" + (sftpRoot.empty() ? "" : " -d " + sftpRoot.string());
        WriteFile(dir_ / "sshd_config", "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                                            (dir_ / "hostkey").string() + "\nPidFile " + (dir_ / "sshd.pid").string() +
                                            "\nAuthorizedKeysFile " + (dir_ / "authorized_keys").string() +
                                            "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                            "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\n"
                                            "Subsystem sftp " +
                                            sftp + "\n");
        fs::create_directories("/run/sshd");  // its privilege-separation folder
        fs::permissions("/run/sshd", fs::perms(0755));
        auto p = Spawn({.program = "/usr/sbin/sshd",
                        .args = {"-D", "-f", (dir_ / "sshd_config").string(), "-E", (dir_ / "sshd.log").string()}},
                       {});
        if (!p) throw std::runtime_error("sshd: " + p.error().text);
        sshd_ = std::move(*p);
        if (!WaitForPort(port_)) throw std::runtime_error("sshd did not listen: " + Log());
    }
    ~Sshd() {
        if (sshd_.Pid() <= 0) return;
        sshd_.Signal(SIGTERM);
        (void)sshd_.Wait();
    }
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    int Port() const { return port_; }
    const std::filesystem::path& Dir() const { return dir_; }
    // The known_hosts line of this server; with `changedKey`, the same address with another key.
    std::string KnownHostsLine(bool changedKey = false) const {
        std::ifstream f(dir_ / (changedKey ? "otherkey.pub" : "hostkey.pub"));
        std::string type, key;
        f >> type >> key;
        return "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + key + "\n";
    }
    std::string Log() const {
        std::ifstream f(dir_ / "sshd.log");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    static void WriteFile(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

  private:
    static void Keygen(const std::filesystem::path& key) {
        auto r = RunCapture({.program = "ssh-keygen", .args = {"-q", "-t", "ed25519", "-N", "", "-f", key.string()}});
        if (!r || !r->status.Ok()) throw std::runtime_error("ssh-keygen failed");
    }

    std::filesystem::path dir_;
    int port_ = 0;
    Process sshd_;
};

// An Sshd whose clients are this process's ssh and scp, with a home of their own: ~/.ssh holds
// the client key, the server's known_hosts line and a config with three destinations.
class PrivateSshd {
  public:
    PrivateSshd() {
        namespace fs = std::filesystem;
        if (Threads() != 1) throw std::runtime_error("the mount namespace needs a single-threaded process");
        home = dir / "home";
        fs::create_directories(home / ".ssh");
        fs::permissions(home / ".ssh", fs::perms::owner_all);
        // The server starts inside the namespace, so that its sessions see the private home too.
        BindHome();
        unsetenv("SSH_AUTH_SOCK");  // only the keys of the private home count
        server_.emplace(dir / "server");
        port = server_->Port();
        closedPort = FreePort();

        const fs::path& s = server_->Dir();
        fs::copy_file(s / "client_key", home / ".ssh" / "id_ed25519");
        fs::copy_file(s / "client_key.pub", home / ".ssh" / "id_ed25519.pub");
        fs::permissions(home / ".ssh" / "id_ed25519", fs::perms::owner_read | fs::perms::owner_write);
        Sshd::WriteFile(home / ".ssh" / "known_hosts", server_->KnownHostsLine());
        // Destinations for the tests: "share-test" logs in, "share-stranger" offers a key the
        // server refuses, "share-closed" points at a port where nothing listens.
        std::string common =
            "  HostName 127.0.0.1\n  User root\n  IdentitiesOnly yes\n  StrictHostKeyChecking yes\n"
            "  GlobalKnownHostsFile /dev/null\n";
        Sshd::WriteFile(home / ".ssh" / "config", "Host share-test\n" + common + "  Port " + std::to_string(port) +
                                                      "\n"
                                                      "Host share-stranger\n" +
                                                      common + "  Port " + std::to_string(port) + "\n  IdentityFile " +
                                                      (s / "otherkey").string() +
                                                      "\n"
                                                      "Host share-closed\n" +
                                                      common + "  Port " + std::to_string(closedPort) + "\n");
        fs::permissions(home / ".ssh" / "config", fs::perms::owner_read | fs::perms::owner_write);
    }

    ~PrivateSshd() {
        server_.reset();
        if (!boundOver_.empty()) umount2(boundOver_.c_str(), MNT_DETACH);
    }
    PrivateSshd(const PrivateSshd&) = delete;
    PrivateSshd& operator=(const PrivateSshd&) = delete;

    std::string Log() const { return server_->Log(); }

    Sandbox box{"orvalis-sshd"};  // removed after the destructor has unmounted what it bound
    const std::filesystem::path dir = box.Path();
    std::filesystem::path home;
    int port = 0, closedPort = 0;

  private:
    static int Threads() {
        std::ifstream f("/proc/self/status");
        for (std::string line; std::getline(f, line);)
            if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
        return -1;
    }
    void BindHome() {
        const passwd* pw = getpwuid(getuid());
        if (!pw || !pw->pw_dir || !*pw->pw_dir) throw std::runtime_error("no home folder in the password database");
        // Nothing below may run unless the namespace is ours: the bind would otherwise cover the
        // machine's own home.
        if (unshare(CLONE_NEWNS) != 0) throw std::runtime_error("unshare(CLONE_NEWNS) failed");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            throw std::runtime_error("making mounts private failed");
        if (mount(home.c_str(), pw->pw_dir, nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("binding the test home failed");
        boundOver_ = pw->pw_dir;
    }

    std::optional<Sshd> server_;
    std::string boundOver_;
};

}  // namespace studio::testing
