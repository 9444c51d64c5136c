// Model servers on other machines: the fake OpenAI-compatible server on loopback ports, behind a
// key and over https with a certificate of its own authority, reached as a real one would be.
#include "studio/services/model_hosts.h"

#include <gmock/gmock.h>

#include <optional>

#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/platform/secret_store.h"
#include "studio/services/llm_fake_testing.h"
#include "studio/testing/memory_secrets.h"
#include "studio/testing/testing.h"
#include "studio/testing/tls_testing.h"

namespace studio {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kToken = "tok-5e1f93aa";

class ModelHostsTest : public ::testing::Test {
  protected:
    ModelHostsTest() : cfg_(Config::Load()) {
        UseSecretStore(std::make_unique<testing::MemorySecrets>(&keys_));
        fake_.emplace(cfg_->Get().modelsRoot);
    }
    ~ModelHostsTest() override { UseSecretStore(DefaultSecretStore()); }

    void useHost(std::string url, std::string caFile = "", bool enabled = true, std::string model = "") {
        Settings s = cfg_->Get();
        s.modelHosts = {
            {.id = "gpu", .name = "Station", .url = std::move(url), .caFile = std::move(caFile), .enabled = enabled}};
        s.agentModelHost = "gpu";
        s.agentHostModel = std::move(model);
        ASSERT_TRUE(cfg_->Set(s));
    }
    // Asks the host and waits for its answer.
    Result<HostState> probe(const std::string& id) { return hosts_.Test(id, std::chrono::seconds(30)); }
    std::string state(const Result<HostState>& r) { return r ? r->state + " " + r->error : r.error().text; }

    testing::TempHome home_;
    std::map<std::string, std::string> keys_;
    std::unique_ptr<Config> cfg_;
    std::optional<testing::FakeLLM> fake_;
    ModelHosts hosts_{*cfg_};
};

// What an https host behind a key serves is read only with its CA file and its token, and the
// token stays out of the settings file and of what the interface is given.
TEST_F(ModelHostsTest, AnHttpsHostWithATokenListsItsModels) {
    auto tls = testing::SelfSignedCert(home_.Path() / "tls");
    int port = testing::FreePort();
    fake_->StartOutside(port, "qwen3-30b",
                        {"--api-key", kToken, "--tls-keyfile", tls.key.string(), "--tls-certfile", tls.cert.string()});
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/v1/";
    useHost(url);  // the system's roots do not know its authority
    EXPECT_EQ(hosts_.States().at(0).state, "unknown");
    EXPECT_THAT(state(probe("gpu")), StartsWith("offline HOST_UNREACHABLE: Station: "));
    EXPECT_TRUE(fake_->Records("request").empty()) << "nothing is sent before the peer is verified";

    useHost(url, tls.cert.string());
    EXPECT_THAT(state(probe("gpu")), StartsWith("offline LLM_HTTP_401: ")) << "no token yet";

    ASSERT_TRUE(SetSecret(HostSecretName("gpu"), kToken));
    auto online = probe("gpu");
    ASSERT_TRUE(online) << online.error().text;
    EXPECT_EQ(online->state, "online") << online->error;
    EXPECT_EQ(online->kind, "model");
    EXPECT_TRUE(online->token);
    EXPECT_THAT(online->models, ElementsAre("qwen3-30b"));
    auto last = fake_->Records("request").back();
    EXPECT_EQ(last["path"].Str(), "/v1/models");
    EXPECT_EQ(last["headers"]["authorization"].Str(), std::string("Bearer ") + kToken);

    auto chosen = hosts_.Chosen(cfg_->Get(), {});
    ASSERT_TRUE(chosen) << chosen.error().text;
    EXPECT_EQ(chosen->model, "qwen3-30b") << "no model chosen: the first the host lists";
    EXPECT_EQ(chosen->base, "https://127.0.0.1:" + std::to_string(port) + "/v1");

    auto file = ReadFile(cfg_->Path());
    ASSERT_TRUE(file);
    EXPECT_THAT(*file, Not(HasSubstr(kToken)));
    EXPECT_THAT(json::Encode(hosts_.States()), Not(HasSubstr(kToken)));

    // A wrong token: refused, and the refusal does not echo it.
    ASSERT_TRUE(SetSecret(HostSecretName("gpu"), "wrong-7d21"));
    auto refused = probe("gpu");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->state, "offline");
    EXPECT_THAT(refused->error, StartsWith("LLM_HTTP_401"));
    EXPECT_THAT(refused->error, Not(HasSubstr("wrong-7d21")));
    EXPECT_THAT(refused->models, ElementsAre("qwen3-30b")) << "what it served last stays shown";
}

// A host that takes the connection and never answers: the test returns after its wait, the host
// shown being asked, and the studio's shutdown abandons the question.
TEST_F(ModelHostsTest, ASilentHostHoldsNoCaller) {
    int port = testing::FreePort();
    testing::HeldPort silent(port);
    ASSERT_TRUE(silent.Ok());
    useHost("http://127.0.0.1:" + std::to_string(port) + "/v1");
    auto local = std::make_unique<ModelHosts>(*cfg_);
    auto asked = local->Test("gpu", std::chrono::milliseconds(50));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->state, "unknown");
    EXPECT_TRUE(asked->testing);
    EXPECT_TRUE(local->Test("gpu", std::chrono::milliseconds(0))->testing) << "asked again while the first ask runs";
    local.reset();
}

TEST_F(ModelHostsTest, AHostThatCannotServeATurnSaysWhy) {
    int closed = testing::FreePort();
    struct Case {
        const char* what;
        std::string host;  // agentModelHost
        bool enabled;
        std::string code;
    };
    const Case cases[] = {
        {"nobody listens", "gpu", true, "HOST_UNREACHABLE: Station: "},
        {"switched off", "gpu", false, "HOST_OFF:Station"},
        {"not a model host", "other", true, "HOST_NOT_FOUND"},
    };
    for (const auto& c : cases) {
        useHost("http://127.0.0.1:" + std::to_string(closed) + "/v1", "", c.enabled);
        Settings s = cfg_->Get();
        s.agentModelHost = c.host;
        auto r = hosts_.Chosen(s, {});
        ASSERT_FALSE(r) << c.what;
        EXPECT_THAT(r.error().text, StartsWith(c.code)) << c.what;
    }
    EXPECT_EQ(hosts_.Test("nope", {}).error().text, codes::kHostNotFound.text);
    useHost("http://127.0.0.1:" + std::to_string(closed) + "/v1", "", false);
    EXPECT_EQ(state(probe("gpu")), "off ") << "a host switched off is not asked";

    // Names from the reply are cleaned; a list left empty gives the turn nothing to ask for,
    // unless the settings chose a model.
    int port = testing::FreePort();
    fake_->StartOutside(port, "m");
    fake_->Control(json::Value::MakeObject({{"models", json::Value::MakeArray({"bad\x1b[2Jname", "llama-70b"})}}));
    useHost("http://127.0.0.1:" + std::to_string(port) + "/v1");
    auto listed = probe("gpu");
    ASSERT_TRUE(listed);
    EXPECT_THAT(listed->models, ElementsAre("llama-70b"));
    fake_->Control(json::Value::MakeObject({{"models", json::Value::MakeArray()}}));
    EXPECT_EQ(state(probe("gpu")), "online ");
    EXPECT_EQ(hosts_.Chosen(cfg_->Get(), {}).error().text, "HOST_NO_MODEL:Station");
    useHost("http://127.0.0.1:" + std::to_string(port) + "/v1", "", true, "chosen-model");
    size_t asked = fake_->Records("request").size();
    auto chosen = hosts_.Chosen(cfg_->Get(), {});
    ASSERT_TRUE(chosen) << chosen.error().text;
    EXPECT_EQ(chosen->model, "chosen-model");
    EXPECT_EQ(fake_->Records("request").size(), asked) << "a chosen model is asked for without a list";
}

}  // namespace
}  // namespace studio
