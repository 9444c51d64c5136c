// The ComfyUI service against the fake server, started through the studio's own start path.
#include "studio/services/comfy_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/platform/dirs.h"
#include "studio/services/comfy_fake_testing.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

using namespace std::chrono_literals;
using testing::FakeComfy;

// Gives each test a saved configuration with a free port; the fake server and the service are made
// only when a test asks for them. Member order matters: home_ is built before Config::Load runs
// and destroyed last, and the service goes before the fake and the configuration it refers to.
class ComfyServiceTest : public ::testing::Test {
  protected:
    ComfyServiceTest() : cfg_(Config::Load()), port_(testing::FreePort()) {
        Settings s = cfg_->Get();
        s.comfyPort = port_;
        EXPECT_TRUE(cfg_->Set(s));
        models_ = cfg_->Get().modelsRoot;
    }
    // Separate from the constructor, so that a test can run with nothing installed or set the
    // fake's behaviour before the service starts it.
    FakeComfy& install() { return fake_.emplace(models_); }
    ComfyService& service(ComfyLimits limits = {}) { return svc_.emplace(*cfg_, limits); }

    testing::TempHome home_;
    std::unique_ptr<Config> cfg_;
    int port_;
    std::filesystem::path models_;
    std::optional<FakeComfy> fake_;
    std::optional<ComfyService> svc_;  // destroyed before the fake
};

// Another program on the port that takes each connection and hangs up at once: readiness fails
// fast, so only the service's own pause spaces the probes.
class HangUpServer {
  public:
    explicit HangUpServer(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets the bind succeed while connections of a server that has just left the port still
        // linger.
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Kept as a flag because a constructor cannot use ASSERT; the test checks ok() before it
        // relies on the port.
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 64) == 0;
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                // The 50 ms limit brings the loop back to the stop token. A bare accept would
                // block with no client, and the destructor's join would hang.
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) != 1) continue;
                int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    ::close(c);
                    // Counts every connection, readiness requests and port tests alike.
                    ++accepted_;
                }
            }
        });
    }
    ~HangUpServer() {
        // The thread is stopped and joined before the socket is closed, so it never polls a
        // descriptor that is closed or reused.
        thread_.request_stop();
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    int accepted() const { return accepted_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<int> accepted_{0};
    std::jthread thread_;
};

// install() is not called, so the interpreter is missing. Ensure must pass on the error from Start
// at once instead of polling until its deadline.
TEST_F(ComfyServiceTest, NotInstalled) {
    auto& svc = service();
    EXPECT_EQ(svc.Start().error().text, "COMFYUI_NOT_INSTALLED");
    EXPECT_EQ(svc.Ensure(CancelSignal()).error().text, "COMFYUI_NOT_INSTALLED");
    auto st = svc.State();
    EXPECT_FALSE(st.running);
    EXPECT_FALSE(st.ours);
    EXPECT_EQ(st.pid, 0);
}

TEST_F(ComfyServiceTest, StartsWithItsFlagsLogAndModelPathsThenStops) {
    auto& fake = install();
    auto& svc = service();
    ASSERT_TRUE(svc.Ensure(CancelSignal())) << "see " << svc.LogPath();

    auto starts = fake.Records("start");
    ASSERT_EQ(starts.size(), 1u);
    const auto& start = starts[0];
    std::filesystem::path extra = SupportDir() / "comfy-extra-model-paths.yaml";
    // The whole argument list is compared, order included, so a changed flag in Start must be
    // changed here too.
    json::Array argv;
    for (const char* a : {"main.py", "--listen", "127.0.0.1", "--port"}) argv.push_back(a);
    for (const std::string& a : {std::to_string(port_), std::string("--extra-model-paths-config"), extra.string(),
                                 std::string("--disable-auto-launch")})
        argv.push_back(a);
    EXPECT_EQ(start["argv"], json::Value(argv));
    // Canonical, because a process sees its working directory with symbolic links resolved.
    EXPECT_EQ(start["cwd"].Str(), std::filesystem::canonical(fake.Dir()).string());
    EXPECT_EQ(start["env"]["PYTORCH_ENABLE_MPS_FALLBACK"].Str(), "1");
    // A group leader's group id equals its pid. WatcherForgetsAServerThatDied relies on this when
    // it signals the negative pid.
    EXPECT_EQ(start["pgid"].Integer(), start["pid"].Integer()) << "its own process group";
    // The fake read the model paths file as ComfyUI does.
    const auto& sections = start["extra_model_paths"][0]["sections"];
    EXPECT_EQ(sections["studio"]["base_path"].Str(), (models_ / "studio-models").string());
    EXPECT_EQ(sections["wan_a14b"]["unet"].Str(), "unet/HighNoise\nunet/LowNoise\n");

    struct stat st {};
    ASSERT_EQ(::stat(svc.LogPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(extra.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(ReadFile(svc.LogPath()).value_or("").find("To see the GUI go to"), std::string::npos);

    auto state = svc.State();
    EXPECT_EQ(state.id, "comfyui");
    EXPECT_TRUE(state.running);
    EXPECT_TRUE(state.ours);
    EXPECT_FALSE(state.starting);
    EXPECT_EQ(state.pid, start["pid"].Integer());
    EXPECT_EQ(state.url, "http://127.0.0.1:" + std::to_string(port_));
    EXPECT_EQ(state.logPath, svc.LogPath().string());

    // Ready and ours: neither call starts another.
    ASSERT_TRUE(svc.Start());
    ASSERT_TRUE(svc.Ensure(CancelSignal()));
    EXPECT_EQ(fake.Records("start").size(), 1u);

    svc.FreeMemory();
    auto frees = fake.Records("free");
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_TRUE(frees[0]["unload_models"].Boolean());
    EXPECT_TRUE(frees[0]["free_memory"].Boolean());
    auto req = fake.Requests("/free");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0]["method"].Str(), "POST");
    EXPECT_EQ(req[0]["headers"]["content-type"].Str(), "application/json");

    svc.Stop();
    auto sig = fake.Records("signal");
    ASSERT_EQ(sig.size(), 1u);
    EXPECT_EQ(sig[0]["signal"].Str(), "SIGTERM");
    // No polling is needed: Stop returns after the exit signal, which the watcher fires once cmd_
    // is cleared.
    state = svc.State();
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.ours);
    EXPECT_EQ(state.pid, 0);
    EXPECT_FALSE(PortOpen(port_));

    // FreeMemory on a stopped server sends nothing.
    svc.FreeMemory();
    EXPECT_EQ(fake.Requests("/free").size(), 1u);
}

TEST_F(ComfyServiceTest, WatcherForgetsAServerThatDied) {
    install();
    auto& svc = service();
    ASSERT_TRUE(svc.Ensure(CancelSignal()));
    pid_t pid = svc.State().pid;
    // Must stop the test on 0: kill with a pid of -0 would hit the test's own process group.
    ASSERT_GT(pid, 0);
    ::kill(-pid, SIGKILL);
    // Polled, because the kill bypasses the service and the watcher notices the exit in its own
    // time.
    EXPECT_TRUE(testing::WaitFor([&] { return !svc.State().ours; }));
    // A new start works after the old process is gone.
    ASSERT_TRUE(svc.Ensure(CancelSignal()));
    EXPECT_TRUE(svc.State().ours);
    EXPECT_NE(svc.State().pid, pid);
}

TEST_F(ComfyServiceTest, CrashDuringStartUpIsExited) {
    auto& fake = install();
    fake.Control(json::Value::MakeObject({{"start_delay", 0.3}, {"start_exit", "3"}}));
    // The deadline is long, so that the error can only come from the exit being noticed and not
    // from a timeout.
    auto& svc = service({.readyDeadline = 30s});
    EXPECT_EQ(svc.Ensure(CancelSignal()).error().text, "COMFYUI_EXITED");
    EXPECT_NE(ReadFile(svc.LogPath()).value_or("").find("fake start-up failure"), std::string::npos)
        << "the server's standard error goes to the log";
}

TEST_F(ComfyServiceTest, WaitOnAServerThatIsNotReadyKeepsItsPaceAfterAnExit) {
    install();
    // The poll pause stays at its default of 1 s, so a 2.5 s deadline allows rounds at about 0, 1
    // and 2 s, and the check at 3 s ends the wait.
    auto& svc = service({.readyDeadline = 2500ms});
    ASSERT_TRUE(svc.Ensure(CancelSignal()));
    svc.Stop();  // the studio's server has exited: its exit signal stays fired
    HangUpServer other(port_);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(svc.Ensure(CancelSignal()).error().text, "COMFYUI_TIMEOUT");
    // About one readiness request and one port test a second, not a spin on the old exit.
    EXPECT_LT(other.accepted(), 20);
    // With one connection per check, about 8 are expected: the first probe, the port test in
    // Start, and two in each of three rounds. The lower bound shows that the loop did poll.
    EXPECT_GT(other.accepted(), 2);
}

TEST_F(ComfyServiceTest, ServerThatNeverAnswersTimesOutAndKeepsRunning) {
    auto& fake = install();
    fake.Control(json::Value::MakeObject({{"start_delay", 60}}));
    auto& svc = service({.readyDeadline = 1500ms});
    // A timeout leaves the process alone: cmd_ stays set, which State reports as starting. The
    // service's destructor stops it at the end of the test.
    EXPECT_EQ(svc.Ensure(CancelSignal()).error().text, "COMFYUI_TIMEOUT");
    auto st = svc.State();
    EXPECT_TRUE(st.ours);
    EXPECT_TRUE(st.starting);
    EXPECT_FALSE(st.running);
}

TEST_F(ComfyServiceTest, CancelEndsTheWait) {
    auto& fake = install();
    fake.Control(json::Value::MakeObject({{"start_delay", 60}}));
    auto& svc = service();
    CancelSignal cancel;
    // The lambda holds a copy of the signal; copies share their state, so firing it reaches the
    // one Ensure waits on. The default deadline is 180 s, so an ignored cancel would show as a
    // timeout.
    std::jthread canceller([cancel] {
        std::this_thread::sleep_for(300ms);
        cancel.Fire();
    });
    EXPECT_EQ(svc.Ensure(cancel).error().text, "CANCELLED");
}

TEST_F(ComfyServiceTest, StopKillsAServerThatIgnoresSigterm) {
    auto& fake = install();
    fake.Control(json::Value::MakeObject({{"ignore_sigterm", true}}));
    // Stop waits out this grace time before SIGKILL, so a short one keeps the test quick.
    auto& svc = service({.stopGrace = 1s});
    ASSERT_TRUE(svc.Ensure(CancelSignal()));
    svc.Stop();
    auto sig = fake.Records("signal");
    // One record only, since SIGKILL cannot be caught and so leaves none.
    ASSERT_EQ(sig.size(), 1u);
    EXPECT_TRUE(sig[0]["ignored"].Boolean());
    EXPECT_FALSE(svc.State().ours);
    EXPECT_FALSE(PortOpen(port_));
}

TEST_F(ComfyServiceTest, OutsideComfyIsUsedAndStoppedOnlyOnRequest) {
    auto& fake = install();
    // Started before the service acts, so Start finds the port open and returns success without
    // spawning; the single start record below is this server's own.
    pid_t outside = fake.StartOutside(port_);
    auto& svc = service();
    ASSERT_TRUE(svc.Start());
    ASSERT_TRUE(svc.Ensure(CancelSignal()));
    EXPECT_EQ(fake.Records("start").size(), 1u) << "nothing but the outside server started";
    auto st = svc.State();
    EXPECT_TRUE(st.running);
    EXPECT_FALSE(st.ours);
    EXPECT_FALSE(st.starting);
    EXPECT_EQ(st.pid, outside);

    // StopOurs finds no process, and the Own scope returns before the port's listener is looked
    // up.
    svc.Stop(StopScope::Own);  // the studio's shutdown
    EXPECT_TRUE(fake.OutsideAlive(outside));
    svc.Stop();
    // Polled, because for an outside server Stop sends SIGTERM and returns without waiting for the
    // exit.
    EXPECT_TRUE(testing::WaitFor([&] { return !fake.OutsideAlive(outside); }));
}

TEST_F(ComfyServiceTest, OutsideServerThatIsNotComfyIsNeverStopped) {
    auto& fake = install();
    pid_t outside = fake.StartOutside(port_, false);
    auto& svc = service();
    // Start asks only whether the port is open, so any listener there counts as success.
    ASSERT_TRUE(svc.Start());
    auto st = svc.State();
    EXPECT_TRUE(st.running);
    EXPECT_FALSE(st.ours);
    EXPECT_EQ(st.pid, 0) << "its command line does not show main.py";
    // The pid lookup yields no positive pid for this server, so no signal is sent.
    svc.Stop();
    // That nothing happens cannot be polled for; the pause gives a wrongly sent signal time to
    // show.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(fake.OutsideAlive(outside));
    EXPECT_TRUE(fake.Records("signal").empty());
}

}  // namespace
}  // namespace studio
