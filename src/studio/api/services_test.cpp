// GET /api/services and POST /api/services/{id}/{action} through the whole handler, with the fake
// ComfyUI installed where the studio looks for the real one.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <thread>

#include "studio/app/studio.h"
#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/core/cancel.h"
#include "studio/core/json.h"
#include "studio/api/routes_testing.h"
#include "studio/platform/dirs.h"
#include "studio/services/comfy_fake_testing.h"
#include "studio/services/llm_fake_testing.h"
#include "studio/services/services.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

using namespace std::chrono_literals;

// Drives the services and hosts endpoints over HTTP against a studio that runs in the test
// process, then checks each reply against what the fake servers recorded. The fixture gives each
// test its own ComfyUI port, and a test that needs an engine calls `install()` first or builds a
// fake of its own. Requests go through the server while `studio_` gives direct access to settings
// and services, so both sides see the same state. Whatever the studio started is freed before the
// studio itself goes.
class ServicesRoutes : public studio::testing::RoutesTest {
  protected:
    // The base runs first because `studio_` exists only after it. The port goes in through the
    // settings, so the studio looks for ComfyUI on `port_`.
    void SetUp() override {
        RoutesTest::SetUp();
        Settings s = studio_->cfg->Get();
        s.comfyPort = port_;
        EXPECT_TRUE(studio_->cfg->Set(s));
    }
    // Engines are freed while `studio_` still exists: the base's TearDown resets the server and
    // then the studio.
    void TearDown() override {
        studio_->services->FreeAll();
        RoutesTest::TearDown();
    }
    // Puts the fake under the studio's own models root. A test that never calls this sees ComfyUI
    // as not installed. A second call would destroy the first fake, and references to it with it.
    studio::testing::FakeComfy& install() { return fake_.emplace(studio_->cfg->Get().modelsRoot); }
    studio::testing::Reply post(std::string_view path) { return Post(path); }
    // The first entry of a services reply, which is ComfyUI's. A body that is not an array fails
    // the test but does not stop it; that case and an empty list both give a null value.
    json::Value comfyState(const studio::testing::Reply& r) {
        auto v = json::Parse(r.body);
        EXPECT_TRUE(v && v->IsArray()) << r.body;
        return v && !v->Items().empty() ? v->Items().front() : json::Value();
    }

    // Chosen when the fixture is constructed, so it is ready before SetUp writes it to the
    // settings and stays the same for the whole test.
    int port_ = studio::testing::FreePort();
    std::optional<studio::testing::FakeComfy> fake_;
};

TEST_F(ServicesRoutes, StateShapeAndErrorsWithoutInstallation) {
    auto r = Get("/api/services");
    ASSERT_EQ(r.status, 200);
    auto st = comfyState(r);
    // Compared as text, so an added, missing or reordered field fails too. The log path goes
    // through `Dump` to be quoted and escaped just as the reply does it.
    std::string want =
        R"({"id":"comfyui","running":false,"starting":false,"ours":false,"pid":0,"url":"http://127.0.0.1:)" +
        std::to_string(port_) + R"(","logPath":)" + json::Value((LogsDir() / "comfyui.log").string()).Dump() + "}";
    EXPECT_EQ(st.Dump(), want);

    // ActOnService passes no status, so each 400 is derived from the error's code. "all" can be
    // freed but not stopped, and an unknown service such as "gpu" is answered as an unknown
    // action.
    struct Case {
        const char* path;
        long status;
        const char* code;
    } cases[] = {
        {"/api/services/comfyui/start", 400, "COMFYUI_NOT_INSTALLED"},
        {"/api/services/comfyui/restart", 400, "ACTION_UNKNOWN"},
        {"/api/services/all/stop", 400, "ACTION_UNKNOWN"},
        {"/api/services/gpu/free", 400, "ACTION_UNKNOWN"},
    };
    for (const auto& c : cases) {
        auto e = post(c.path);
        EXPECT_EQ(e.status, c.status) << c.path;
        EXPECT_EQ((*json::Parse(e.body))["error"]["code"].Str(), c.code) << c.path;
    }
    // Freeing with nothing running is fine.
    EXPECT_EQ(post("/api/services/all/free").status, 200);
}

TEST_F(ServicesRoutes, StartReadyFreeAndStop) {
    auto& fake = install();
    auto r = post("/api/services/comfyui/start");
    ASSERT_EQ(r.status, 200) << r.body;
    auto st = comfyState(r);
    EXPECT_TRUE(st["ours"].Boolean());
    EXPECT_GT(st["pid"].Integer(), 0);
    // Exactly one of the two is true: the reply may catch the server still starting or already up,
    // but never both or neither.
    EXPECT_NE(st["running"].Boolean(), st["starting"].Boolean());

    // The reply does not wait for readiness: the interface polls.
    testing::WaitFor([&] { return comfyState(Get("/api/services"))["running"].Boolean(); }, 10s, 50ms);
    // Read afresh, since the wait's own result is not checked: a server that never came up fails
    // here.
    st = comfyState(Get("/api/services"));
    EXPECT_TRUE(st["running"].Boolean());
    EXPECT_FALSE(st["starting"].Boolean());
    // The pid shown is that of the process which wrote the first start record, not of some other
    // one.
    EXPECT_EQ(st["pid"].Integer(), fake.Records("start").at(0)["pid"].Integer());

    // A second start is a no-op.
    ASSERT_EQ(post("/api/services/comfyui/start").status, 200);
    EXPECT_EQ(fake.Records("start").size(), 1u);

    r = post("/api/services/all/free");
    ASSERT_EQ(r.status, 200);
    st = comfyState(r);
    EXPECT_FALSE(st["running"].Boolean());
    EXPECT_FALSE(st["ours"].Boolean());
    // Signal records add up over the whole test: one after this free, two after the stop, three
    // after the shutdown.
    EXPECT_EQ(fake.Records("signal").size(), 1u);

    ASSERT_EQ(post("/api/services/comfyui/start").status, 200);
    // A start may be answered before the server is ready, so the test goes on to the stop only
    // once EnsureComfy has succeeded.
    ASSERT_TRUE(studio_->services->EnsureComfy(CancelSignal()));
    r = post("/api/services/comfyui/stop");
    ASSERT_EQ(r.status, 200);
    st = comfyState(r);
    EXPECT_FALSE(st["running"].Boolean());
    EXPECT_FALSE(st["ours"].Boolean());
    EXPECT_EQ(st["pid"].Integer(), 0);
    EXPECT_EQ(fake.Records("signal").size(), 2u);

    // The program's exit stops the server it started, with its whole process group.
    ASSERT_EQ(post("/api/services/comfyui/start").status, 200);
    ASSERT_TRUE(studio_->services->EnsureComfy(CancelSignal()));
    // Read before the shutdown, because a stopped server is reported with pid 0.
    pid_t pid = static_cast<pid_t>(comfyState(Get("/api/services"))["pid"].Integer());
    studio_->FreeAll();
    EXPECT_EQ(fake.Records("signal").size(), 3u);
    // Signal 0 delivers nothing and only asks whether a target exists; a negative pid means the
    // process group, so 4242 becomes group 4242. Had the pid been 0, this would probe the test's
    // own group, return 0 and fail.
    EXPECT_EQ(::kill(-pid, 0), -1) << "nothing left in the server's process group";
    EXPECT_FALSE(comfyState(Get("/api/services"))["ours"].Boolean());
}

TEST_F(ServicesRoutes, OutsideServerIsReportedAndSurvivesTheStudiosShutdown) {
    auto& fake = install();
    // Started by the test on the very port the studio is set to use, so the studio finds a running
    // server that it does not own.
    pid_t outside = fake.StartOutside(port_);
    auto r = post("/api/services/comfyui/start");
    ASSERT_EQ(r.status, 200);
    auto st = comfyState(r);
    EXPECT_TRUE(st["running"].Boolean());
    EXPECT_FALSE(st["ours"].Boolean());
    EXPECT_FALSE(st["starting"].Boolean());
    EXPECT_EQ(st["pid"].Integer(), outside);
    // The single start record is the outside server's own: the studio launched no second one.
    EXPECT_EQ(fake.Records("start").size(), 1u);

    studio_->FreeAll();  // what the program runs on exit
    EXPECT_TRUE(fake.OutsideAlive(outside));
    EXPECT_TRUE(fake.Records("signal").empty());
}

// The hosts as the services card reads them: the studio's own first, then each server by URL,
// read from it when tested; an unknown id is refused.
TEST_F(ServicesRoutes, HostsAreListedAndTestedWithoutTheirToken) {
    // A directory beside the studio's models root keeps this remote server's files apart from the
    // local ones.
    auto root = studio_->cfg->Get().modelsRoot + "-gpu1";
    studio::testing::FakeComfy remote{std::filesystem::path(root)};
    auto unet = remote.Dir() / "models/diffusion_models/qwen-image-edit-2511-Q8_0.gguf";
    std::filesystem::create_directories(unet.parent_path());
    ASSERT_TRUE(WriteFileAtomic(unet, "stand-in", 0644));
    // From here the fake wants this token, which the studio does not have yet.
    remote.Control(json::Value::MakeObject({{"token", "tok-71be04"}}));
    int rport = studio::testing::FreePort();
    remote.StartOutside(rport);
    Settings s = studio_->cfg->Get();
    s.comfyHosts = {{.id = "gpu1", .name = "Station", .url = "http://127.0.0.1:" + std::to_string(rport)}};
    ASSERT_TRUE(studio_->cfg->Set(s));

    auto before = json::Parse(Get("/api/hosts").body);
    ASSERT_TRUE(before && before->Size() == 2) << Get("/api/hosts").body;
    EXPECT_EQ(before->Items()[0]["id"].Str(), "local");
    EXPECT_EQ(before->Items()[1]["state"].Str(), "unknown");

    auto refused = Post("/api/hosts/gpu1/test");  // no token in the keyring yet: the host refuses
    // A host that refuses is a result of the test, not an error of the request: status 200, with
    // the outcome in "state".
    ASSERT_EQ(refused.status, 200) << refused.body;
    EXPECT_EQ(json::Parse(refused.body)->operator[]("state").Str(), "offline");

    ASSERT_TRUE(SetSecret(HostSecretName("gpu1"), "tok-71be04"));
    auto tested = Post("/api/hosts/gpu1/test");
    ASSERT_EQ(tested.status, 200) << tested.body;
    auto st = json::Parse(tested.body);
    EXPECT_EQ((*st)["state"].Str(), "online");
    // A yes or no only; the searches below make sure the token's text appears in neither reply.
    EXPECT_TRUE((*st)["token"].Boolean());
    bool listed = false;
    for (const auto& m : (*st)["models"].Items()) listed |= m.Str() == "qwen-image-edit-2511-Q8_0.gguf";
    EXPECT_TRUE(listed) << tested.body;
    EXPECT_EQ(tested.body.find("tok-71be04"), std::string::npos);
    EXPECT_EQ(Get("/api/hosts").body.find("tok-71be04"), std::string::npos);

    // An id that is not among the model hosts is looked up among the ComfyUI servers, whose error
    // becomes the 404.
    auto missing = Post("/api/hosts/nope/test");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("HOST_NOT_FOUND"), std::string::npos);
}

// The Test button on a host slow to answer: the request returns with the host "testing" while its
// probe thread waits, presses meanwhile start no second probe, and the list shows the answer
// once it came.
TEST_F(ServicesRoutes, TestingASlowHostHoldsNoRequest) {
    auto root = studio_->cfg->Get().modelsRoot + "-slow";
    studio::testing::FakeComfy remote{std::filesystem::path(root)};
    auto unet = remote.Dir() / "models/diffusion_models/qwen-image-edit-2511-Q8_0.gguf";
    std::filesystem::create_directories(unet.parent_path());
    ASSERT_TRUE(WriteFileAtomic(unet, "stand-in", 0644));
    // The delay outlasts the time TestHost waits, yet ends well within the 20 seconds allowed
    // below.
    remote.Control(json::Value::MakeObject({{"reply_delay", 4.0}}));
    int rport = studio::testing::FreePort();
    remote.StartOutside(rport);
    Settings s = studio_->cfg->Get();
    s.comfyHosts = {{.id = "slow", .name = "Lente", .url = "http://127.0.0.1:" + std::to_string(rport)}};
    ASSERT_TRUE(studio_->cfg->Set(s));

    std::vector<std::thread> presses;
    // Sized before the threads start, so each one writes its own element through a reference that
    // stays valid; the joins come before any read.
    std::vector<studio::testing::Reply> replies(6);
    for (auto& r : replies) presses.emplace_back([&r, this] { r = Post("/api/hosts/slow/test"); });
    for (auto& t : presses) t.join();
    // Waits until the probe has reached the host; otherwise the count below could be taken too
    // early.
    ASSERT_TRUE(studio::testing::WaitFor([&] { return !remote.Requests("/object_info").empty(); }, 5s));
    for (const auto& r : replies) {
        ASSERT_EQ(r.status, 200) << r.body;
        auto st = json::Parse(r.body);
        EXPECT_EQ((*st)["state"].Str(), "unknown") << r.body;
        EXPECT_TRUE((*st)["testing"].Boolean()) << r.body;
    }
    auto during = json::Parse(Get("/api/hosts").body);
    ASSERT_TRUE(during) << "other requests are answered while the host is asked";
    EXPECT_TRUE(during->Items()[1]["testing"].Boolean());
    // Six presses, one request: the later ones joined the probe already under way.
    EXPECT_EQ(remote.Requests("/object_info").size(), 1u);

    ASSERT_TRUE(studio::testing::WaitFor(
        [&] { return json::Parse(Get("/api/hosts").body)->Items()[1]["state"].Str() == "online"; }, 20s));
    auto after = json::Parse(Get("/api/hosts").body);
    EXPECT_FALSE(after->Items()[1]["testing"].Boolean());
    EXPECT_FALSE(after->Items()[1]["models"].Items().empty());
}

// A model server sits in the same list, after the ComfyUI servers, and is tested the same way; its
// token goes through the secrets route under the same name scheme, and one id names one host.
TEST_F(ServicesRoutes, ModelServersAreListedAndTestedBesideComfyHosts) {
    studio::testing::FakeLLM fake{std::filesystem::path(studio_->cfg->Get().modelsRoot)};
    int port = studio::testing::FreePort();
    fake.StartOutside(port, "mistral-small", {"--api-key", "tok-3f0e91"});
    Settings s = studio_->cfg->Get();
    // Only listed here, never tested, so nothing has to answer at this address.
    s.comfyHosts = {{.id = "gpu1", .name = "Station", .url = "http://127.0.0.1:1"}};
    s.modelHosts = {{.id = "llm1", .name = "Serveur", .url = "http://127.0.0.1:" + std::to_string(port) + "/v1"}};
    ASSERT_TRUE(studio_->cfg->Set(s));

    auto list = json::Parse(Get("/api/hosts").body);
    ASSERT_TRUE(list && list->Size() == 3) << Get("/api/hosts").body;
    EXPECT_EQ(list->Items()[1]["kind"].Str(), "comfyui");
    EXPECT_EQ(list->Items()[2]["kind"].Str(), "model");
    EXPECT_EQ(list->Items()[2]["state"].Str(), "unknown");

    auto secret = Put("/api/secrets/" + HostSecretName("llm1"), R"({"value":"tok-3f0e91"})");
    ASSERT_EQ(secret.status, 200) << secret.body;
    auto tested = Post("/api/hosts/llm1/test");
    ASSERT_EQ(tested.status, 200) << tested.body;
    auto st = json::Parse(tested.body);
    EXPECT_EQ((*st)["state"].Str(), "online") << tested.body;
    EXPECT_FALSE((*st)["testing"].Boolean());
    EXPECT_EQ((*st)["models"].Dump(), R"(["mistral-small"])");
    EXPECT_TRUE((*st)["token"].Boolean());
    // The token must not show in the test's reply, the host list, the settings reply or the
    // settings file on disk.
    for (const auto& body :
         {tested.body, Get("/api/hosts").body, Get("/api/settings").body, *ReadFile(studio_->cfg->Path())})
        EXPECT_EQ(body.find("tok-3f0e91"), std::string::npos);

    // The same id for a model server and a ComfyUI server is refused, the record kept.
    auto settings = json::Parse(Get("/api/settings").body);
    json::Value record = (*settings)["settings"];
    std::string text = record.Dump();
    auto at = text.find("\"llm1\"");
    ASSERT_NE(at, std::string::npos);
    // Six characters are the four of the id and its two quotes. The record now has "gpu1" in both
    // host lists and is otherwise unchanged, so the refusal can only come from the shared id.
    text.replace(at, 6, "\"gpu1\"");
    auto clash = Put("/api/settings", text);
    EXPECT_EQ(clash.status, 400);
    EXPECT_NE(clash.body.find("HOST_ID_INVALID"), std::string::npos) << clash.body;
    EXPECT_EQ(studio_->cfg->Get().modelHosts.at(0).id, "llm1");
}

}  // namespace
}  // namespace studio::api
