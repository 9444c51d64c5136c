// Jobs spread over ComfyUI servers on machines of their own: each stand-in server in a network
// namespace joined to the studio's by a veth link, one over TLS with a token, one behind a slow
// link. Skipped where namespaces cannot be made (no root); the loopback-port tests of
// engine_hosts_test.cpp cover the same behaviours there.
#include <signal.h>

#include <gmock/gmock.h>

#include "studio/api/routes_testing.h"
#include "studio/generate/generation_testing.h"
#include "studio/generate/host_network_testing.h"
#include "studio/generate/image_generation.h"
#include "studio/platform/dirs.h"
#include "studio/services/comfy_hosts.h"
#include "studio/testing/tls_testing.h"

namespace studio::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kComfyPort = 8188;  // each host has a network of its own: the same port everywhere
constexpr const char* kToken = "tok-5c2e9a41f7d3b6";

class HostNetworkTest : public GenerationTest {
  protected:
    struct Remote {
        HostNetwork::Host net;
        std::unique_ptr<FakeComfy> fake;
        pid_t pid = 0;
        std::string url, caFile;
    };
    struct HostPlan {
        std::string id;
        int n;  // its network: 10.77.n.0/24
        double runSeconds = 0.3;
        bool withUnet = true, tls = false, slow = false;
        std::string token;
    };

    void SetUp() override {
        auto net = HostNetwork::Make();
        if (!net) GTEST_SKIP() << "no network namespaces here (" << net.error().text << ")";
        net_ = std::move(*net);
        GenerationTest::SetUp();
        server_.emplace([this](int port) { return api::BuildHandler(*s, NoFiles(), port); });
    }
    void TearDown() override {
        server_.reset();
        GenerationTest::TearDown();
        remotes_.clear();  // the servers, then their namespaces
        net_.reset();
    }

    Remote& StartHost(const HostPlan& plan) {
        auto& r = remotes_[plan.id];
        auto net = net_->Add(plan.n);
        if (!net) throw std::runtime_error(net.error().text);
        r.net = *net;
        // The servers' folders (their request records carry the token) lie outside the studio's home.
        auto root = hostsDir_.Path() / plan.id;
        r.fake = std::make_unique<FakeComfy>(root);
        std::vector<std::string> files = {"loras/Qwen-Image-Edit-2511-Lightning-4steps-V1.0-bf16.safetensors",
                                          "vae/qwen_image_vae.safetensors", "text_encoders/qwen_2.5_vl_7b.safetensors"};
        if (plan.withUnet) files.push_back("diffusion_models/qwen-image-edit-2511-Q8_0.gguf");
        for (const auto& f : files) {
            auto p = r.fake->Dir() / "models" / f;
            std::filesystem::create_directories(p.parent_path());
            EXPECT_TRUE(WriteFileAtomic(p, "stand-in", 0644));
        }
        r.fake->Control(json::Value::MakeObject({{"run_seconds", plan.runSeconds}, {"token", plan.token}}));
        std::vector<std::string> flags;
        if (plan.tls) {
            TlsFiles tls = SelfSignedCert(root / "tls", r.net.address);
            flags = {"--tls-keyfile", tls.key.string(), "--tls-certfile", tls.cert.string()};
            r.caFile = tls.cert.string();
        }
        if (plan.slow) {
            auto how = net_->Slow(r.net);
            if (!how) throw std::runtime_error(how.error().text);
            std::cout << "slow link of " << plan.id << ": " << *how << "\n";
        }
        r.pid = r.fake->StartInNamespace(r.net.ns, r.net.address, kComfyPort, flags);
        r.url = fmt::format("{}://{}:{}", plan.tls ? "https" : "http", r.net.address, kComfyPort);
        if (!plan.token.empty()) {
            EXPECT_TRUE(SetSecret(HostSecretName(plan.id), plan.token));
        }
        return r;
    }
    void UseHosts(const std::vector<std::string>& ids) {
        ChangeSettings([&](Settings& st) {
            st.comfyLocal = false;
            st.comfyHosts.clear();
            for (const auto& id : ids)
                st.comfyHosts.push_back(
                    {.id = id, .name = "Machine " + id, .url = remotes_[id].url, .caFile = remotes_[id].caFile});
        });
    }
    Reply Get(std::string_view path) const { return testing::Get(server_->Url(path)); }
    Reply Post(std::string_view path) const { return SendJSON("POST", server_->Url(path), ""); }
    json::Value Hosts() const { return json::Parse(Get("/api/hosts").body).value_or(json::Value()); }
    // Every file the studio wrote in its home (settings, jobs, job logs, its own logs).
    std::string EverythingWritten() const {
        std::string all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home_.Path()))
            if (e.is_regular_file())
                if (auto text = ReadFile(e.path())) all += *text;
        return all;
    }

    std::unique_ptr<HostNetwork> net_;
    Sandbox hostsDir_{"orvalis-hosts"};
    std::map<std::string, Remote> remotes_;
    std::optional<TestServer> server_;
};

// Jobs spread over the able hosts, the TLS one reached with its token and its own authority, the
// one on a slow link too; the host without the model never gets a byte of a job; the token is in
// no log and no reply.
TEST_F(HostNetworkTest, JobsSpreadOverAbleHostsAndTheTokenStaysInItsHeader) {
    StartHost({.id = "tls", .n = 1, .runSeconds = 10, .tls = true, .token = kToken});
    StartHost({.id = "slow", .n = 2, .slow = true});
    StartHost({.id = "bare", .n = 3, .withUnet = false});
    UseHosts({"tls", "slow", "bare"});

    std::vector<Job> jobs;
    for (int i = 0; i < 3; ++i) {
        auto j = EditJob(i);
        ASSERT_TRUE(j) << j.error().text;
        jobs.push_back(*j);
    }
    std::map<std::string, int> ranOn;
    for (const auto& j : jobs) {
        Job done = Finished(j, 180s);
        ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
        ++ranOn[done.host];
        EXPECT_EQ(ProbeFile(dir / done.outputs.at(0)).codec, "png");
    }
    EXPECT_GE(ranOn["Machine tls"], 1);
    EXPECT_GE(ranOn["Machine slow"], 1);
    EXPECT_EQ(ranOn.count("Machine bare"), 0u);
    EXPECT_TRUE(remotes_["bare"].fake->Requests("/upload/image").empty());
    EXPECT_TRUE(remotes_["bare"].fake->Requests("/prompt").empty());
    for (const auto& p : remotes_["tls"].fake->Requests("/prompt"))
        EXPECT_EQ(p["headers"]["authorization"].Str(), std::string("Bearer ") + kToken);

    json::Value hosts = Hosts();
    ASSERT_EQ(hosts.Size(), 4u);
    EXPECT_TRUE(hosts[1]["token"].Boolean());
    EXPECT_EQ(hosts[3]["state"].Str(), "online");
    std::vector<std::string> bareModels;
    for (const auto& m : hosts[3]["models"].Items()) bareModels.push_back(m.Str());
    EXPECT_THAT(bareModels, Not(Contains("qwen-image-edit-2511-Q8_0.gguf")));

    std::string seen = Get("/api/hosts").body + Get("/api/jobs").body + Get("/api/settings").body;
    for (const auto& j : jobs) seen += Get("/api/jobs/" + j.id).body + Get("/api/jobs/" + j.id + "/log").body;
    seen += Post("/api/hosts/tls/test").body;
    seen += EverythingWritten();
    EXPECT_THAT(seen, HasSubstr("Machine tls"));  // the replies and logs were read
    EXPECT_THAT(seen, Not(HasSubstr(kToken)));
}

// A host killed in the middle of a job: the job starts again on the other able host, its input
// uploaded there again.
TEST_F(HostNetworkTest, AHostKilledMidJobHandsItToAnother) {
    StartHost({.id = "tls", .n = 1, .runSeconds = 60, .tls = true, .token = kToken});
    StartHost({.id = "b", .n = 2, .runSeconds = 60});
    StartHost({.id = "bare", .n = 3, .withUnet = false});
    UseHosts({"tls", "b", "bare"});
    auto j = EditJob(0);
    ASSERT_TRUE(j) << j.error().text;
    std::string first;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& id : {"tls", "b"})
                if (!remotes_[id].fake->Requests("/prompt").empty()) first = id;
            return !first.empty();
        },
        30s));
    std::string other = first == "tls" ? "b" : "tls";
    remotes_[other].fake->Control(
        json::Value::MakeObject({{"run_seconds", 0.3}, {"token", other == "tls" ? kToken : ""}}));
    ASSERT_EQ(::kill(remotes_[first].pid, SIGKILL), 0);

    Job done = Finished(*j, 180s);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    EXPECT_EQ(done.host, "Machine " + other);
    EXPECT_EQ(remotes_[other].fake->Requests("/upload/image").size(), 1u);
    EXPECT_EQ(remotes_[other].fake->Requests("/prompt").size(), 1u);
    EXPECT_THAT(Log(done), HasSubstr("Machine " + first));
    EXPECT_TRUE(remotes_["bare"].fake->Requests("/prompt").empty());
    EXPECT_EQ(Hosts()[first == "tls" ? 1 : 2]["state"].Str(), "offline");
}

// The Test button on the host behind the slow link: the request comes back with the host being
// asked, the studio answers other requests meanwhile, and the list shows the answer once it came.
TEST_F(HostNetworkTest, TestingTheSlowHostHoldsNoRequest) {
    auto& slow = StartHost({.id = "slow", .n = 2, .slow = true});
    UseHosts({"slow"});
    Reply tested = Post("/api/hosts/slow/test");
    ASSERT_EQ(tested.status, 200) << tested.body;
    auto st = json::Parse(tested.body);
    ASSERT_TRUE(st);
    EXPECT_TRUE((*st)["testing"].Boolean()) << tested.body;
    EXPECT_EQ((*st)["state"].Str(), "unknown");
    for (const char* path : {"/api/hosts", "/api/jobs", "/api/settings"}) EXPECT_EQ(Get(path).status, 200) << path;
    EXPECT_TRUE(Hosts()[1]["testing"].Boolean()) << "those answers came while the host was being asked";
    EXPECT_EQ(slow.fake->Requests("/object_info").size(), 1u);

    ASSERT_TRUE(WaitFor([&] { return Hosts()[1]["state"].Str() == "online"; }, 60s));
    EXPECT_FALSE(Hosts()[1]["testing"].Boolean());
    EXPECT_FALSE(Hosts()[1]["models"].Items().empty());
}

}  // namespace
}  // namespace studio::testing
