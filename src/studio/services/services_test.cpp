// The studio's servers (the fake ComfyUI and the fake model server, started through the studio's
// own path) across the end of the thread that asked for them and the death of the studio.
#include "studio/services/services.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <thread>

#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/services/comfy_fake_testing.h"
#include "studio/services/comfy_service.h"
#include "studio/services/llm_fake_testing.h"
#include "studio/services/llm_service.h"
#include "studio/services/port.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A zombie awaiting its reaper has ended.
bool running(pid_t pid) {
    auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    return stat && stat->find(") Z") == std::string::npos;
}

class ServicesTest : public ::testing::Test {
  protected:
    ServicesTest() : cfg_(Config::Load()), comfyPort_(testing::FreePort()), llmPort_(testing::FreePort()) {
        Settings s = cfg_->Get();
        s.comfyPort = comfyPort_;
        EXPECT_TRUE(cfg_->Set(s));
        const fs::path models = cfg_->Get().modelsRoot;
        comfy_.emplace(models);
        llm_.emplace(models);
    }

    // The studio's services, both started from a thread that has ended when this returns, as an
    // HTTP handler's would.
    std::unique_ptr<Services> startBoth() {
        auto svc = std::make_unique<Services>(*cfg_);
        svc->Add(std::make_shared<LLMService>(*cfg_, LLMLimits{.port = llmPort_, .readyPoll = 100ms}));
        std::jthread([&] {
            starts_[0] = svc->Act("comfyui", "start");
            starts_[1] = svc->Act("assistant", "start");
        }).join();
        return svc;
    }
    // The pids the fakes recorded at their start; 0 until each has started.
    std::pair<pid_t, pid_t> serverPids() const {
        auto pidOf = [](const json::Array& starts) {
            return starts.empty() ? 0 : static_cast<pid_t>(starts.back()["pid"].Integer());
        };
        return {pidOf(comfy_->Records("start")), pidOf(llm_->Records("start"))};
    }
    bool bothListen() const { return PortOpen(comfyPort_) && PortOpen(llmPort_); }

    testing::TempHome home_;
    std::unique_ptr<Config> cfg_;
    int comfyPort_, llmPort_;
    std::optional<testing::FakeComfy> comfy_;
    std::optional<testing::FakeLLM> llm_;
    Result<> starts_[2];
};

TEST_F(ServicesTest, ServersOutliveTheThreadThatStartedThem) {
    auto svc = startBoth();
    ASSERT_TRUE(starts_[0]) << starts_[0].error().text;
    ASSERT_TRUE(starts_[1]) << starts_[1].error().text;
    auto ready = [&] {
        auto st = svc->States();
        return st.size() == 2 && st[0].running && st[1].running;
    };
    ASSERT_TRUE(testing::WaitFor(ready, 20s, 50ms));
    // The assistant's start task ends once its server answers: that must not take it along either.
    std::this_thread::sleep_for(500ms);
    auto st = svc->States();
    EXPECT_TRUE(st[0].running && st[0].ours) << "ComfyUI";
    EXPECT_TRUE(st[1].running && st[1].ours) << "model server";
    auto [comfy, llm] = serverPids();
    EXPECT_EQ(st[0].pid, comfy);
    EXPECT_EQ(st[1].pid, llm);
    svc.reset();  // a clean exit stops both
    EXPECT_FALSE(running(comfy));
    EXPECT_FALSE(running(llm));
}

// A stand-in studio (a child of the test) starts both servers and is killed: they go with it and
// free their ports, so that the next studio starts its own instead of adopting a stranger.
TEST_F(ServicesTest, ServersEndWhenTheStudioIsKilled) {
    pid_t studio = ::fork();
    ASSERT_GE(studio, 0);
    if (studio == 0) {
        auto svc = startBoth();
        if (!starts_[0] || !starts_[1]) ::_exit(1);
        for (;;) ::pause();
    }
    const bool listening = testing::WaitFor([&] { return bothListen(); }, 20s, 50ms);
    auto [comfy, llm] = serverPids();
    ::kill(studio, SIGKILL);
    int status = 0;
    ::waitpid(studio, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the stand-in studio failed to start its servers";
    ASSERT_TRUE(listening);
    ASSERT_GT(comfy, 0);
    ASSERT_GT(llm, 0);
    EXPECT_TRUE(testing::WaitFor([&] { return !running(comfy); }, 10s)) << "ComfyUI outlived the killed studio";
    EXPECT_TRUE(testing::WaitFor([&] { return !running(llm); }, 10s)) << "the model server outlived the killed studio";
    EXPECT_TRUE(testing::WaitFor([&] { return !PortOpen(comfyPort_) && !PortOpen(llmPort_); }, 5s))
        << "a port is still held";
    for (pid_t pid : {comfy, llm})
        if (running(pid)) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace studio
