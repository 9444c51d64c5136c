#pragma once
// A private OpenSSH server on loopback for tests that run the real scp and ssh: its own host key,
// a client key pair, and a home folder that the clients really read. ssh takes ~/.ssh from the
// password database, not from $HOME, so the home is bound over the real one inside a mount
// namespace private to this test process (the machine's home is never touched).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "studio/core/process.h"
#include "studio/testing/testing.h"

namespace studio::testing {

class PrivateSshd {
public:
    PrivateSshd() {
        namespace fs = std::filesystem;
        if (Threads() != 1) throw std::runtime_error("the mount namespace needs a single-threaded process");
        home = dir / "home";
        fs::create_directories(home / ".ssh");
        fs::create_directories(dir / "server");
        fs::permissions(home / ".ssh", fs::perms::owner_all);

        Keygen(dir / "server" / "hostkey");
        Keygen(home / ".ssh" / "id_ed25519");
        Keygen(dir / "stranger");  // a key the server does not know
        fs::copy_file(home / ".ssh" / "id_ed25519.pub", dir / "server" / "authorized_keys");
        port = FreePort();
        closedPort = FreePort();

        WriteFile(home / ".ssh" / "known_hosts",
                  "[127.0.0.1]:" + std::to_string(port) + " " + FirstFields(dir / "server" / "hostkey.pub") + "\n");
        // Destinations for the tests: "share-test" logs in, "share-stranger" offers a key the
        // server refuses, "share-closed" points at a port where nothing listens.
        std::string common = "  HostName 127.0.0.1\n  User root\n  IdentitiesOnly yes\n  StrictHostKeyChecking yes\n"
                             "  GlobalKnownHostsFile /dev/null\n";
        WriteFile(home / ".ssh" / "config",
                  "Host share-test\n" + common + "  Port " + std::to_string(port) + "\n"
                  "Host share-stranger\n" + common + "  Port " + std::to_string(port) + "\n  IdentityFile " +
                      (dir / "stranger").string() + "\n"
                  "Host share-closed\n" + common + "  Port " + std::to_string(closedPort) + "\n");
        fs::permissions(home / ".ssh" / "config", fs::perms::owner_read | fs::perms::owner_write);

        auto s = dir / "server";
        WriteFile(s / "sshd_config",
                  "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + (s / "hostkey").string() +
                      "\nPidFile " + (s / "sshd.pid").string() + "\nAuthorizedKeysFile " +
                      (s / "authorized_keys").string() +
                      "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                      "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\n"
                      "Subsystem sftp internal-sftp\n");
        fs::create_directories("/run/sshd");  // its privilege-separation folder
        fs::permissions("/run/sshd", fs::perms(0755));

        BindHome();
        unsetenv("SSH_AUTH_SOCK");  // only the keys of the private home count

        auto p = Spawn({.program = "/usr/sbin/sshd",
                        .args = {"-D", "-f", (s / "sshd_config").string(), "-E", (s / "sshd.log").string()}},
                       {});
        if (!p) throw std::runtime_error("sshd: " + p.error().text);
        sshd_ = std::move(*p);
        WaitListening();
    }

    ~PrivateSshd() {
        if (sshd_.Pid() > 0) {
            sshd_.Signal(SIGTERM);
            (void)sshd_.Wait();
        }
        if (!boundOver_.empty()) umount2(boundOver_.c_str(), MNT_DETACH);
    }
    PrivateSshd(const PrivateSshd&) = delete;
    PrivateSshd& operator=(const PrivateSshd&) = delete;

    std::string Log() const {
        std::ifstream f(dir / "server" / "sshd.log");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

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
    static void WriteFile(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
    static std::string FirstFields(const std::filesystem::path& pub) {
        std::ifstream f(pub);
        std::string type, key;
        f >> type >> key;
        return type + " " + key;
    }
    static void Keygen(const std::filesystem::path& key) {
        auto r = RunCapture({.program = "ssh-keygen", .args = {"-q", "-t", "ed25519", "-N", "", "-f", key.string()}});
        if (!r || !r->status.Ok()) throw std::runtime_error("ssh-keygen failed");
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
    void WaitListening() {
        using namespace std::chrono_literals;
        for (int i = 0; i < 200; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (up) return;
            std::this_thread::sleep_for(25ms);
        }
        throw std::runtime_error("sshd did not start: " + Log());
    }

    Process sshd_;
    std::string boundOver_;
};

}  // namespace studio::testing
