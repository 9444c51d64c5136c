// Jobs spread over ComfyUI servers on other machines: stand-in servers on loopback ports, each
// in a folder of its own with its own model files, reached over HTTP as a real one would be.
#include <signal.h>

#include <gmock/gmock.h>

#include "studio/generate/generation_testing.h"
#include "studio/generate/image_generation.h"
#include "studio/generate/shot_generation.h"
#include "studio/services/comfy_hosts.h"
#include "studio/core/codes.h"
#include "studio/net/http_client.h"
#include "studio/services/port.h"

namespace studio::testing {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

class ComfyHostsTest : public GenerationTest {
  protected:
    struct Remote {
        std::unique_ptr<FakeComfy> fake;
        int port = 0;
        pid_t pid = 0;
    };

    // A stand-in server with the image graph's nodes; `withUnet` false leaves out its main model.
    Remote& StartRemote(const std::string& id, double runSeconds, bool withUnet = true, std::string token = "",
                        std::vector<std::string> flags = {}) {
        auto root = home_.Path() / ("host-" + id);
        auto& r = remotes_[id];
        r.fake = std::make_unique<FakeComfy>(root);
        std::vector<std::string> files = {"loras/Qwen-Image-Edit-2511-Lightning-4steps-V1.0-bf16.safetensors",
                                          "vae/qwen_image_vae.safetensors", "text_encoders/qwen_2.5_vl_7b.safetensors"};
        if (withUnet) files.push_back("diffusion_models/qwen-image-edit-2511-Q8_0.gguf");
        for (const auto& f : files) {
            auto p = r.fake->Dir() / "models" / f;
            std::filesystem::create_directories(p.parent_path());
            EXPECT_TRUE(WriteFileAtomic(p, "stand-in", 0644));
        }
        r.fake->Control(json::Value::MakeObject({{"run_seconds", runSeconds}, {"token", token}}));
        r.port = FreePort();
        r.pid = r.fake->StartOutside(r.port, true, flags);
        return r;
    }
    void UseHosts(const std::vector<std::string>& ids, const std::string& scheme = "http", std::string caFile = "") {
        ChangeSettings([&](Settings& st) {
            st.comfyLocal = false;
            st.comfyHosts.clear();
            for (const auto& id : ids)
                st.comfyHosts.push_back({.id = id,
                                         .name = "Machine " + id,
                                         .url = fmt::format("{}://127.0.0.1:{}/", scheme, remotes_[id].port),
                                         .caFile = caFile});
        });
    }
    // A take of the local video tool (the gpu lane), `seconds` long to make.
    Result<Job> LocalVideo(double seconds) {
        MlxControl(json::Value::MakeObject({{"step_seconds", seconds / 10}}));
        GenerationTest::Image("images-depart/start.png");
        EXPECT_TRUE(s->projects->Update(project, [](Project& p) -> Result<> {
            p.shots = {{.id = "s1",
                        .name = "Plan",
                        .prompt = "Elle marche",
                        .startImage = "images-depart/start.png",
                        .engine = "wan5b",
                        .steps = 10,
                        .approved = true}};
            return {};
        }));
        return GenerateShot(s->Generation(), project, "s1");
    }
    // The studio's own server on, beside hosts of which none has the image model: the image
    // jobs can only run on the studio's.
    FakeComfy& OnlyTheStudiosServerAble(double runSeconds) {
        auto& local = InstallComfy();
        local.Control(json::Value::MakeObject({{"run_seconds", runSeconds}}));
        StartRemote("c", 0.1, /*withUnet=*/false);
        UseHosts({"c"});
        ChangeSettings([](Settings& st) { st.comfyLocal = true; });
        return local;
    }
    void TearDown() override {
        GenerationTest::TearDown();
        remotes_.clear();
    }

    std::map<std::string, Remote> remotes_;
};

TEST_F(ComfyHostsTest, JobsSpreadOverAbleHostsAndNeverReachOneMissingAModel) {
    StartRemote("a", 1.5);
    StartRemote("b", 1.5);
    StartRemote("c", 0.1, /*withUnet=*/false);
    UseHosts({"a", "b", "c"});

    std::vector<Job> jobs;
    for (int i = 0; i < 4; ++i) {
        auto j = EditJob(i);
        ASSERT_TRUE(j) << j.error().text;
        EXPECT_EQ(j->lane, "comfy");
        jobs.push_back(*j);
    }
    std::map<std::string, int> ranOn;
    // The two able hosts worked at the same time: the second started before the first ended.
    ASSERT_TRUE(WaitFor(
        [&] {
            return !remotes_["a"].fake->Requests("/prompt").empty() && !remotes_["b"].fake->Requests("/prompt").empty();
        },
        std::chrono::seconds(20)));
    double startA = remotes_["a"].fake->Requests("/prompt")[0]["time"].Number();
    double startB = remotes_["b"].fake->Requests("/prompt")[0]["time"].Number();
    EXPECT_LT(std::abs(startA - startB), 1.5);
    for (const auto& j : jobs) {
        Job done = Finished(j);
        ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
        ++ranOn[done.host];
        EXPECT_EQ(ProbeFile(dir / done.outputs.at(0)).codec, "png");
    }
    // One at a time per host, so the two able hosts shared the work (how it splits depends on
    // which finishes first) and each ran what its row says.
    ASSERT_EQ(ranOn.size(), 2u);
    EXPECT_GE(ranOn["Machine a"], 1);
    EXPECT_GE(ranOn["Machine b"], 1);
    EXPECT_EQ(remotes_["a"].fake->Requests("/prompt").size(), size_t(ranOn["Machine a"]));
    EXPECT_EQ(remotes_["b"].fake->Requests("/prompt").size(), size_t(ranOn["Machine b"]));
    for (const char* id : {"a", "b"}) {  // each prompt sent once the one before had run (1.5 s)
        auto prompts = remotes_[id].fake->Requests("/prompt");
        for (size_t i = 1; i < prompts.size(); ++i)
            EXPECT_GE(prompts[i]["time"].Number() - prompts[i - 1]["time"].Number(), 1.4) << id << i;
    }
    EXPECT_TRUE(remotes_["c"].fake->Requests("/prompt").empty());
    EXPECT_TRUE(remotes_["c"].fake->Requests("/upload/image").empty());

    auto states = s->services->Hosts().States();
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[0].state, "off");  // the studio's own server, switched off
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(states[i].state, "online") << states[i].id;
    EXPECT_THAT(states[3].models, Not(::testing::Contains("qwen-image-edit-2511-Q8_0.gguf")));
    EXPECT_THAT(states[1].models, ::testing::Contains("qwen-image-edit-2511-Q8_0.gguf"));
}

TEST_F(ComfyHostsTest, NoAbleHostFailsTheJobAndNothingIsSent) {
    StartRemote("c", 0.1, /*withUnet=*/false);
    StartRemote("d", 0.1);
    remotes_["d"].fake->Control(json::Value::MakeObject({{"run_seconds", 0.1}, {"no_gguf", true}}));  // no node pack
    UseHosts({"c", "d"});
    auto j = EditJob(0);
    ASSERT_TRUE(j) << j.error().text;
    Job done = Finished(*j);
    EXPECT_EQ(done.status, kJobFailed);
    EXPECT_EQ(done.error, codes::kComfyNoHost.text);
    EXPECT_TRUE(remotes_["c"].fake->Requests("/prompt").empty());
    EXPECT_TRUE(remotes_["d"].fake->Requests("/prompt").empty());
}

// Each host runs one job at a time for the studio, but others may queue prompts on it too: the
// queue it reports at its last look sends the job to an idler host.
TEST_F(ComfyHostsTest, AHostBusyWithOthersPromptsIsPassedOverForAnIdleOne) {
    StartRemote("a", 0.1);
    StartRemote("b", 0.1);
    UseHosts({"a"});
    auto first = EditJob(0);
    ASSERT_TRUE(first) << first.error().text;
    Job done = Finished(*first);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    UseHosts({"a", "b"});

    // Someone else sends the first host the same graph, which runs for a while.
    auto& other = *remotes_["a"].fake;
    other.Control(json::Value::MakeObject({{"run_seconds", 20}}));
    auto sent = other.Requests("/prompt");
    ASSERT_EQ(sent.size(), 1u);
    const std::string base = fmt::format("http://127.0.0.1:{}", remotes_["a"].port);
    auto posted = net::Send({.method = "POST",
                             .url = base + "/prompt",
                             .headers = {{"Content-Type", "application/json"}},
                             .body = json::Encode(sent[0]["json"])});
    ASSERT_TRUE(posted && posted->status == 200) << (posted ? posted->body : posted.error().text);
    ASSERT_TRUE(WaitFor([&] {
        auto q = net::Send({.url = base + "/queue"});
        auto v = q ? json::Parse(q->body) : Result<json::Value>(Fail("no reply"));
        return v && (*v)["queue_running"].Items().size() == 1;
    }));
    // Both as the card's Test button, or the periodic look, last read them.
    ASSERT_TRUE(s->services->Hosts().Probe("b"));
    auto probed = s->services->Hosts().Probe("a");
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->state, "busy");
    EXPECT_EQ(probed->queue, 1);

    auto next = EditJob(1);
    ASSERT_TRUE(next) << next.error().text;
    Job second = Finished(*next);
    ASSERT_EQ(second.status, kJobDone) << second.error << Log(second);
    EXPECT_EQ(second.host, "Machine b");
    EXPECT_EQ(other.Requests("/prompt").size(), 2u) << "only the first job and the other client's prompt";
}

TEST_F(ComfyHostsTest, AHostDyingMidJobHandsItToAnotherWithItsInputsUploadedAgain) {
    StartRemote("a", 60);
    StartRemote("b", 60);
    UseHosts({"a", "b"});
    auto j = EditJob(0);
    ASSERT_TRUE(j) << j.error().text;
    // Whichever answered first has the job: it dies, the other finishes it.
    std::string first;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const char* id : {"a", "b"})
                if (!remotes_[id].fake->Requests("/prompt").empty()) first = id;
            return !first.empty();
        },
        std::chrono::seconds(20)));
    std::string other = first == "a" ? "b" : "a";
    remotes_[other].fake->Control(json::Value::MakeObject({{"run_seconds", 0.2}}));
    ASSERT_EQ(::kill(remotes_[first].pid, SIGKILL), 0);

    Job done = Finished(*j);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    EXPECT_EQ(done.host, "Machine " + other);
    EXPECT_EQ(remotes_[other].fake->Requests("/upload/image").size(), 1u);
    EXPECT_EQ(remotes_[other].fake->Requests("/prompt").size(), 1u);
    EXPECT_THAT(Log(done), HasSubstr("Machine " + first));
    auto states = s->services->Hosts().States();
    EXPECT_EQ(states[first == "a" ? 1 : 2].state, "offline");

    // With no host left, the next job fails as unreachable.
    remotes_[other].fake->Control(json::Value::MakeObject({{"run_seconds", 60}}));
    auto k = EditJob(1);
    ASSERT_TRUE(k) << k.error().text;
    ASSERT_TRUE(
        WaitFor([&] { return remotes_[other].fake->Requests("/prompt").size() == 2; }, std::chrono::seconds(20)));
    ASSERT_EQ(::kill(remotes_[other].pid, SIGKILL), 0);
    Job lost = Finished(*k);
    EXPECT_EQ(lost.status, kJobFailed);
    EXPECT_EQ(lost.error, codes::kComfyUIUnreachable.text);
    EXPECT_THAT(Log(lost), Not(HasSubstr("Machine " + first))) << "the host found lost is not tried again at once";
}

TEST_F(ComfyHostsTest, TheTokenReachesTheHostAndNothingElse) {
    const std::string token = "tok-8d1f0c77a2b94e";
    auto& a = StartRemote("a", 0.2, true, token);
    UseHosts({"a"});
    ASSERT_TRUE(SetSecret(HostSecretName("a"), token));
    auto j = EditJob(0);
    ASSERT_TRUE(j) << j.error().text;
    Job done = Finished(*j);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    auto prompts = a.fake->Requests("/prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0]["headers"]["authorization"].Str(), "Bearer " + token);

    std::string seen = Log(done) + json::Encode(done) + json::Encode(s->services->Hosts().States());
    auto settingsFile = ReadFile(s->cfg->Path());
    ASSERT_TRUE(settingsFile);
    seen += *settingsFile;
    EXPECT_THAT(seen, Not(HasSubstr(token)));
    EXPECT_TRUE(s->services->Hosts().States()[1].token);

    // A wrong token: the host answers 401 and is never given the job.
    ASSERT_TRUE(SetSecret(HostSecretName("a"), "wrong"));
    auto probed = s->services->Hosts().Probe("a");
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->state, "offline");
    EXPECT_THAT(probed->error, Not(HasSubstr("wrong")));
}

// A host over https with a certificate of its own authority: trusted through its CA file only.
TEST_F(ComfyHostsTest, AnHttpsHostIsVerifiedAgainstItsOwnAuthority) {
    auto tls = home_.Path() / "tls";
    std::filesystem::create_directories(tls);
    auto made = RunCapture({.program = "openssl",
                            .args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                     "/CN=stand-in host", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                     (tls / "key.pem").string(), "-out", (tls / "cert.pem").string()}});
    ASSERT_TRUE(made && made->status.Ok()) << (made ? made->out : made.error().text);
    StartRemote("a", 0.2, true, "",
                {"--tls-keyfile", (tls / "key.pem").string(), "--tls-certfile", (tls / "cert.pem").string()});

    UseHosts({"a"}, "https");  // the system's roots do not know it
    auto refused = s->services->Hosts().Probe("a");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->state, "offline");
    EXPECT_TRUE(remotes_["a"].fake->Requests("/object_info").empty());

    UseHosts({"a"}, "https", (tls / "cert.pem").string());
    auto j = EditJob(0);
    ASSERT_TRUE(j) << j.error().text;
    Job done = Finished(*j);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    EXPECT_EQ(remotes_["a"].fake->Requests("/prompt").size(), 1u);
}

// With other hosts configured ComfyUI jobs leave the gpu lane, yet on the studio's own server a
// job still takes the graphics processor's one slot, as the local engines' jobs do.
TEST_F(ComfyHostsTest, OnTheStudiosServerAJobNeverSharesTheGraphicsProcessorWithALocalEngine) {
    auto& local = OnlyTheStudiosServerAble(2.0);
    InstallMLX();

    // The local video tool first: the image job waits for it to end.
    auto video = LocalVideo(3.0);
    ASSERT_TRUE(video) << video.error().text;
    ASSERT_TRUE(WaitFor([&] { return !MlxRecords("run").empty(); }, std::chrono::seconds(20)));
    auto image = EditJob(0);
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_EQ(image->lane, "comfy");
    Job videoDone = Finished(*video);
    ASSERT_EQ(videoDone.status, kJobDone) << videoDone.error << Log(videoDone);
    Job imageDone = Finished(*image);
    ASSERT_EQ(imageDone.status, kJobDone) << imageDone.error << Log(imageDone);
    EXPECT_EQ(imageDone.host, "ComfyUI");
    auto prompts = local.Requests("/prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_GE(prompts[0]["time"].Number(), MlxRecords("exit").at(0)["time"].Number());

    // The image job first: the video waits until the server has run the graph (2 s).
    auto second = EditJob(1);
    ASSERT_TRUE(second) << second.error().text;
    ASSERT_TRUE(WaitFor([&] { return local.Requests("/prompt").size() == 2; }, std::chrono::seconds(20)));
    auto video2 = LocalVideo(0.5);
    ASSERT_TRUE(video2) << video2.error().text;
    ASSERT_EQ(Finished(*second).status, kJobDone);
    ASSERT_EQ(Finished(*video2).status, kJobDone);
    ASSERT_EQ(MlxRecords("run").size(), 2u);
    EXPECT_GE(MlxRecords("run")[1]["time"].Number(), local.Requests("/prompt")[1]["time"].Number() + 1.9);
    EXPECT_FALSE(s->jobs->GpuHeld());
}

// Stand-in memory the test hands out, read as the engine reads the kernel's figure.
struct StandInMemory {
    std::atomic<uint64_t> free{0};
    Jobs::MemorySource source() {
        return [this] { return std::optional<uint64_t>(free.load()); };
    }
};

TEST_F(ComfyHostsTest, OnTheStudiosServerAJobWaitsForMemoryAndOnAnotherMachineNever) {
    constexpr uint64_t GB = 1000 * 1000 * 1000;
    StandInMemory memory;
    memory.free = 8 * GB;  // the image graph needs 32
    s->jobs->SetMemorySource(memory.source());
    auto& local = OnlyTheStudiosServerAble(0.2);

    auto j = EditJob(0);
    ASSERT_TRUE(j) << j.error().text;
    ASSERT_TRUE(WaitFor([&] { return s->jobs->Get(j->id)->detailKey == "waitMemory"; }, std::chrono::seconds(20)));
    Job waiting = *s->jobs->Get(j->id);
    EXPECT_EQ(waiting.detailArgs, (std::map<std::string, std::string>{{"free", "8.0"}, {"need", "32.0"}}));
    EXPECT_EQ(waiting.detail, "En attente de mémoire : 8.0 Go libres, 32.0 Go nécessaires");
    EXPECT_TRUE(local.Requests("/prompt").empty());
    memory.free = 40 * GB;
    s->jobs->MemoryFreed();
    Job done = Finished(*j);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    EXPECT_EQ(done.host, "ComfyUI");
    EXPECT_EQ(local.Requests("/prompt").size(), 1u);

    // Cancelled while it waits: it never reaches the server.
    memory.free = 8 * GB;
    auto k = EditJob(1);
    ASSERT_TRUE(k) << k.error().text;
    ASSERT_TRUE(WaitFor([&] { return s->jobs->Get(k->id)->detailKey == "waitMemory"; }, std::chrono::seconds(20)));
    ASSERT_TRUE(s->jobs->Cancel(k->id));
    EXPECT_EQ(Finished(*k, std::chrono::seconds(5)).status, kJobCancelled);
    EXPECT_EQ(local.Requests("/prompt").size(), 1u);
    EXPECT_FALSE(s->jobs->GpuHeld());

    // More than this machine has in all: the job fails at once instead of waiting for ever.
    s->jobs->SetMemorySource(memory.source(), [] { return std::optional<uint64_t>(16 * GB); });
    auto big = EditJob(3);
    ASSERT_TRUE(big) << big.error().text;
    Job tooLarge = Finished(*big, std::chrono::seconds(10));
    EXPECT_EQ(tooLarge.status, kJobFailed);
    EXPECT_EQ(tooLarge.error, "MEMORY_TOO_LARGE:32.0:16.0");
    EXPECT_EQ(local.Requests("/prompt").size(), 1u);

    // Another machine's memory is its own: with one able, the job runs there at once.
    StartRemote("a", 0.2);
    ChangeSettings([&](Settings& st) {
        st.comfyHosts.push_back(
            {.id = "a", .name = "Machine a", .url = fmt::format("http://127.0.0.1:{}", remotes_["a"].port)});
    });
    auto r = EditJob(2);
    ASSERT_TRUE(r) << r.error().text;
    Job remote = Finished(*r);
    ASSERT_EQ(remote.status, kJobDone) << remote.error << Log(remote);
    EXPECT_EQ(remote.host, "Machine a");
    EXPECT_EQ(local.Requests("/prompt").size(), 1u);
}

// The studio's own server without the engine's components is no place for the job: it goes to
// another machine, or fails with the install's own error when there is none.
TEST_F(ComfyHostsTest, TheStudiosServerLackingTheEngineIsPassedOver) {
    StartRemote("a", 0.2);
    StartRemote("c", 0.1, /*withUnet=*/false);
    UseHosts({"a", "c"});
    ChangeSettings([](Settings& st) { st.comfyLocal = true; });  // nothing installed here
    auto j = EditJob(0);
    ASSERT_TRUE(j) << j.error().text;
    Job done = Finished(*j);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    EXPECT_EQ(done.host, "Machine a");

    UseHosts({"c"});
    ChangeSettings([](Settings& st) { st.comfyLocal = true; });
    auto k = EditJob(1);
    ASSERT_TRUE(k) << k.error().text;
    Job failed = Finished(*k);
    EXPECT_EQ(failed.status, kJobFailed);
    EXPECT_THAT(failed.error, HasSubstr(codes::kComponentMissing.text));
    EXPECT_TRUE(remotes_["c"].fake->Requests("/prompt").empty());
}

// A slow host is asked on a thread of its own: a job goes to a quick one meanwhile.
TEST_F(ComfyHostsTest, ASlowHostHoldsNoJobBack) {
    auto& slow = StartRemote("slow", 0.2);
    slow.fake->Control(json::Value::MakeObject({{"run_seconds", 0.2}, {"reply_delay", 20.0}}));
    StartRemote("a", 0.2);
    UseHosts({"slow", "a"});
    auto j = EditJob(0);
    ASSERT_TRUE(j) << j.error().text;
    Job done = Finished(*j);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    EXPECT_EQ(done.host, "Machine a");
    auto asked = slow.fake->Requests("/object_info");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_LT(done.ended.Unix(), asked[0]["time"].Number() + 20) << "the job waited for the slow host's answer";
    EXPECT_TRUE(s->services->Hosts().States()[1].testing);
}

// A host given another address is another server: what the old one served is forgotten at once.
TEST_F(ComfyHostsTest, AHostWhoseAddressChangedIsAskedAfresh) {
    StartRemote("a", 0.2);
    StartRemote("c", 0.2, /*withUnet=*/false);
    UseHosts({"a"});
    auto first = s->services->Hosts().Test("a", std::chrono::seconds(20));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state, "online");
    EXPECT_THAT(first->models, ::testing::Contains("qwen-image-edit-2511-Q8_0.gguf"));

    ChangeSettings(
        [&](Settings& st) { st.comfyHosts[0].url = fmt::format("http://127.0.0.1:{}", remotes_["c"].port); });
    HostState moved = s->services->Hosts().States()[1];
    EXPECT_EQ(moved.state, "unknown");
    EXPECT_THAT(moved.models, ::testing::IsEmpty());
    auto j = EditJob(0);
    ASSERT_TRUE(j) << j.error().text;
    Job done = Finished(*j);
    EXPECT_EQ(done.error, codes::kComfyNoHost.text) << "the new server has no image model";
    EXPECT_TRUE(remotes_["a"].fake->Requests("/prompt").empty());
    EXPECT_THAT(s->services->Hosts().States()[1].models, Not(::testing::Contains("qwen-image-edit-2511-Q8_0.gguf")));
}

}  // namespace
}  // namespace studio::testing
