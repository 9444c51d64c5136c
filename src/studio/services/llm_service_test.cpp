// The language-model service against the fake chat server, started through the studio's own path.
#include "studio/services/llm_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <thread>

#include "studio/config/settings.h"
#include "studio/platform/dirs.h"
#include "studio/services/llm_fake_testing.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

using namespace std::chrono_literals;
using testing::FakeLLM;

// Each test calls install() and service() itself, so it can leave the server program out or set
// the fake's knobs first. The service copies limits_ when it is built: a changed limit counts only
// from the next service().
class LLMServiceTest : public ::testing::Test {
  protected:
    LLMServiceTest() : cfg_(Config::Load()), port_(testing::FreePort()) {
        models_ = cfg_->Get().modelsRoot;
        limits_ = {.port = port_, .readyDeadline = 20s, .readyPoll = 100ms, .releaseWait = 3s};
    }
    FakeLLM& install() { return fake_.emplace(models_); }
    // emplace destroys the previous service before building the next, and that destructor waits
    // for its server to exit. A second call therefore finds the port free, but references from the
    // first call are dead.
    LLMService& service() { return svc_.emplace(*cfg_, limits_); }
    // The service reads the settings on every Ensure, so the new model takes effect at the next
    // call without rebuilding the service.
    void setModel(std::string m) {
        Settings s = cfg_->Get();
        s.agentLocalModel = std::move(m);
        ASSERT_TRUE(cfg_->Set(s));
    }
    std::string served() const {  // the model folder of whoever answers on the port
        auto r = testing::Get("http://127.0.0.1:" + std::to_string(port_) + "/v1/models");
        auto v = json::Parse(r.body);
        if (!v || (*v)["data"].Items().empty()) return "";
        return (*v)["data"].Items()[0]["id"].Str();
    }
    template <class F>
    static bool eventually(F cond, std::chrono::milliseconds within = 10s) {
        // The condition is tested before the clock, so it runs at least once, and once more after
        // the last sleep even if time ran out meanwhile.
        auto end = std::chrono::steady_clock::now() + within;
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Must stay ahead of cfg_: members are built in this order, and Config::Load() should already
    // see the temporary home.
    testing::TempHome home_;
    std::unique_ptr<Config> cfg_;
    int port_;
    LLMLimits limits_;
    std::filesystem::path models_;
    std::optional<FakeLLM> fake_;
    std::optional<LLMService> svc_;  // destroyed before the fake
};

TEST_F(LLMServiceTest, StartsOnDemandOnceAndReportsItsServer) {
    auto& fake = install();
    auto& svc = service();
    EXPECT_FALSE(svc.State().running);

    auto base = svc.Ensure(CancelSignal());
    ASSERT_TRUE(base) << base.error().text;
    EXPECT_EQ(*base, "http://127.0.0.1:" + std::to_string(port_) + "/v1");
    auto starts = fake.Records("start");
    ASSERT_EQ(starts.size(), 1u);
    auto argv = starts[0]["argv"].Items();
    std::vector<std::string> args;
    // Starts at 1 to skip the program's own path.
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(argv[i].Str());
    EXPECT_EQ(args, (std::vector<std::string>{"--model", (models_ / "llm" / "orchestrator").string(), "--host",
                                              "127.0.0.1", "--port", std::to_string(port_)}));
    EXPECT_EQ(starts[0]["pid"].Integer(), starts[0]["pgid"].Integer()) << "a process group of its own";

    // The same model again: nothing new starts, the answer comes at once.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(svc.Ensure(CancelSignal()));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(fake.Records("start").size(), 1u);

    auto st = svc.State();
    EXPECT_EQ(st.id, "assistant");
    EXPECT_TRUE(st.running);
    EXPECT_FALSE(st.starting);
    EXPECT_TRUE(st.ours);
    EXPECT_EQ(st.pid, starts[0]["pid"].Integer());
    EXPECT_EQ(st.url, "http://127.0.0.1:" + std::to_string(port_));
    EXPECT_EQ(st.logPath, (LogsDir() / "llm.log").string());
    struct stat sb {};
    ASSERT_EQ(::stat(st.logPath.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    // Polled, because the server's output may reach the log later than its first HTTP answer.
    EXPECT_TRUE(
        eventually([&] { return ReadFile(st.logPath).value_or("").find("Loading model") != std::string::npos; }));

    // "stop" ends it; the next turn starts a fresh one.
    ASSERT_TRUE(svc.Act("stop"));
    EXPECT_FALSE(svc.State().ours);
    // Stop forgets the process at once but doesn't wait for its exit. Without this wait the next
    // Ensure could find the port still open, launch nothing and take the dying server for someone
    // else's.
    EXPECT_TRUE(eventually([&] { return !PortOpen(port_); }));
    ASSERT_TRUE(svc.Ensure(CancelSignal()));
    EXPECT_EQ(fake.Records("start").size(), 2u);
}

// The old server must be gone before the new one is chosen, or the old model answers the next turn;
// one that ignores SIGTERM is killed after the wait.
TEST_F(LLMServiceTest, ModelChangeReplacesTheServerBeforeAnswering) {
    for (bool stubborn : {false, true}) {
        SCOPED_TRACE(stubborn ? "ignores SIGTERM" : "obeys SIGTERM");
        auto& fake = install();
        fake.Control(json::Value::MakeObject({{"ignore_sigterm", stubborn}}));
        auto& svc = service();
        setModel("orchestrator");
        ASSERT_TRUE(svc.Ensure(CancelSignal()));
        int oldPid = svc.State().pid;

        setModel("other");
        // In the stubborn round this takes at least the 3 s of releaseWait: SIGTERM has no effect,
        // SIGKILL follows, and only then is the new server launched.
        auto base = svc.Ensure(CancelSignal());
        ASSERT_TRUE(base) << base.error().text;
        EXPECT_EQ(served(), (models_ / "llm" / "other").string());
        auto signals = fake.Records("signal");
        ASSERT_GE(signals.size(), 1u);
        EXPECT_EQ(signals[0]["pid"].Integer(), oldPid);
        EXPECT_NE(svc.State().pid, oldPid);
        fake.Control(json::Value::MakeObject());
        svc_.reset();
        fake_.reset();
        // The fake's records lie in this folder. Removing it makes signals[0] of the second round
        // belong to that round's server; the service is gone by then, so nothing still runs from
        // here.
        std::filesystem::remove_all(models_ / "llm-env");
    }
}

TEST_F(LLMServiceTest, OutsideServerIsUsedAndNeverStopped) {
    auto& fake = install();
    // Listening before the service exists, so Ensure finds the port taken and skips its launch.
    pid_t outside = fake.StartOutside(port_, "someone-elses");
    auto& svc = service();
    ASSERT_TRUE(svc.Ensure(CancelSignal()));
    EXPECT_EQ(served(), "someone-elses");
    EXPECT_TRUE(fake.Records("start").size() == 1) << "only the outside one";
    auto st = svc.State();
    EXPECT_TRUE(st.running);
    EXPECT_FALSE(st.ours);
    EXPECT_EQ(st.pid, 0);

    ASSERT_TRUE(svc.Act("stop"));
    svc.Stop(StopScope::Any);
    svc_.reset();
    // The checks below expect that nothing happened, so a stray signal needs time to arrive and be
    // recorded first.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(fake.OutsideAlive(outside));
    EXPECT_TRUE(fake.Records("signal").empty());
}

TEST_F(LLMServiceTest, StartActionRepliesAtOnceAndShutdownStopsOurs) {
    auto& fake = install();
    // The delay holds back readiness long enough for State to be seen as starting: a process of
    // ours that doesn't answer yet.
    fake.Control(json::Value::MakeObject({{"start_delay", 1.0}}));
    auto& svc = service();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(svc.Act("start"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_TRUE(eventually([&] { return svc.State().starting; }));
    EXPECT_TRUE(eventually([&] { return svc.State().running; }));
    // Holds whether or not the first start task has finished: a running task makes Act return
    // early, and a new one finds the process already there.
    ASSERT_TRUE(svc.Act("start"));  // already running: nothing more
    EXPECT_FALSE(svc.Act("restart"));
    EXPECT_EQ(svc.Act("restart").error().text, "ACTION_UNKNOWN");

    // The destructor joins the start task and the watcher of the server's exit, so the checks
    // below need no polling.
    svc_.reset();
    EXPECT_EQ(fake.Records("start").size(), 1u);
    EXPECT_EQ(fake.Records("signal").size(), 1u);
    EXPECT_FALSE(PortOpen(port_));
}

TEST_F(LLMServiceTest, FailuresOfTheWait) {
    // No server program: the start error, unchanged.
    {
        // install() hasn't run yet, so the spawn itself fails and Ensure returns before any
        // polling.
        auto r = service().Ensure(CancelSignal());
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text.find("mlx_lm.server"), std::string::npos) << r.error().text;
    }
    auto& fake = install();
    fake.Control(json::Value::MakeObject({{"start_delay", 30}}));
    // Not ready in time: LLM_TIMEOUT, the process left running.
    limits_.readyDeadline = 1s;
    {
        auto& svc = service();
        auto r = svc.Ensure(CancelSignal());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "LLM_TIMEOUT");
        // The timeout ends only the wait. The process stays the service's own, so a later Ensure
        // would go on waiting for it instead of starting another.
        EXPECT_TRUE(svc.State().starting);
    }
    // The caller gives up: the wait ends at once.
    limits_.readyDeadline = 60s;
    // Longer than the 3 s allowed below: the test passes only if the signal interrupts the pause
    // between polls. Noticing it at the next poll would take about 5 s.
    limits_.readyPoll = 5s;
    auto& svc = service();
    CancelSignal stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.Fire();
    });
    auto t0 = std::chrono::steady_clock::now();
    auto r = svc.Ensure(stop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CANCELLED");
    // Not nearer to the 300 ms, since a readiness request under way isn't interrupted and may last
    // up to 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

}  // namespace
}  // namespace studio
