// GET/PUT /api/settings and PUT /api/secrets/{name} through the whole handler.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "studio/app/studio.h"
#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/json.h"
#include "studio/api/routes.h"
#include "studio/platform/secret_store.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

// The keyring is exercised for real in the platform tests; here only its contents matter.
class MemoryStore : public SecretStore {
public:
    std::string Lookup(const std::string& a) override {
        std::lock_guard l(mu);
        ++lookups;
        return items.contains(a) ? items[a] : "";
    }
    Result<> Store(const std::string& a, const std::string&, const std::string& v) override {
        std::lock_guard l(mu);
        items[a] = v;
        return {};
    }
    void Remove(const std::string& a) override {
        std::lock_guard l(mu);
        items.erase(a);
    }
    std::mutex mu;
    std::map<std::string, std::string> items;
    int lookups = 0;  // each one a keyring process in the real store
};

class SettingsRoutes : public ::testing::Test {
protected:
    SettingsRoutes() {
        auto s = std::make_unique<MemoryStore>();
        store_ = s.get();
        UseSecretStore(std::move(s));
        studio_ = New();
        server_ = std::make_unique<studio::testing::TestServer>(
            [this](int port) { return BuildHandler(*studio_, http::EmbeddedTree(), port); });
    }
    std::string url(std::string_view p) const { return server_->Url(p); }

    studio::testing::TempHome home_;
    MemoryStore* store_;
    std::unique_ptr<Studio> studio_;
    std::unique_ptr<studio::testing::TestServer> server_;
};

TEST_F(SettingsRoutes, GetReportsTheRecordAndWhichSecretsAreSet) {
    // Values no temporary path or settings text can hold by chance.
    const std::string replicate = "r8_secret-value+4f2", nas = "nas_secret-value+9c1";
    store_->items["replicate"] = replicate;
    store_->items["backup-nas"] = nas;
    auto r = studio::testing::Get(url("/api/settings"));
    ASSERT_EQ(r.status, 200);
    auto v = json::Parse(r.body);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["secrets"].Dump(),
              R"({"elevenlabs":false,"openai":false,"replicate":true,"anthropic":false,"agent-openai":false})");
    EXPECT_EQ((*v)["settings"]["projectsRoot"].Str(), (home_.Path() / "Documents/Vellumo/projets").string());
    EXPECT_TRUE((*v)["settings"]["backups"].IsNull());
    EXPECT_EQ(r.body.find(replicate), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find(nas), std::string::npos) << r.body;
}

// Which secrets are set is learnt once; after that, reading the settings asks the keyring
// nothing, and setting or clearing a secret is reflected at once.
TEST_F(SettingsRoutes, SecretPresenceIsKeptInMemory) {
    store_->items["openai"] = "sk";
    auto secrets = [&] { return (*json::Parse(studio::testing::Get(url("/api/settings")).body))["secrets"].Dump(); };
    EXPECT_EQ(secrets(), R"({"elevenlabs":false,"openai":true,"replicate":false,"anthropic":false,"agent-openai":false})");
    const int first = store_->lookups;
    EXPECT_EQ(first, 5);
    for (int i = 0; i < 20; ++i) secrets();
    EXPECT_EQ(store_->lookups, first);

    ASSERT_EQ(studio::testing::SendJSON("PUT", url("/api/secrets/replicate"), R"({"value":"r8"})").status, 200);
    ASSERT_EQ(studio::testing::SendJSON("PUT", url("/api/secrets/openai"), R"({"value":""})").status, 200);
    EXPECT_EQ(secrets(), R"({"elevenlabs":false,"openai":false,"replicate":true,"anthropic":false,"agent-openai":false})");
    // A refused value changes nothing.
    ASSERT_EQ(studio::testing::SendJSON("PUT", url("/api/secrets/replicate"), R"({"value":"a\nb"})").status, 400);
    EXPECT_EQ(secrets(), R"({"elevenlabs":false,"openai":false,"replicate":true,"anthropic":false,"agent-openai":false})");
    EXPECT_EQ(store_->lookups, first);

    // A value read for use refreshes what is known: here one set behind the studio's back.
    store_->items["anthropic"] = "ak";
    EXPECT_EQ(GetSecret("anthropic"), "ak");
    EXPECT_EQ(secrets(), R"({"elevenlabs":false,"openai":false,"replicate":true,"anthropic":true,"agent-openai":false})");
}

TEST_F(SettingsRoutes, PutReplacesTheWholeRecord) {
    auto r = studio::testing::SendJSON("PUT", url("/api/settings"),
                                       R"({"modelsRoot":"~/m","projectsRoot":"/films","language":"en","openaiImageModel":"",)"
                                       R"("share":{"publicBaseUrl":"https://"}})");
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = *json::Parse(r.body);
    EXPECT_EQ(v["language"].Str(), "en");
    EXPECT_EQ(v["openaiImageModel"].Str(), "gpt-image-1");
    EXPECT_EQ(v["modelsRoot"].Str(), (home_.Path() / "m").string());
    EXPECT_EQ(v["comfyPort"].Integer(), 8188);  // absent keys are empty, then defaulted
    EXPECT_EQ(studio_->cfg->Get().projectsRoot, "/films");
    EXPECT_TRUE(std::filesystem::exists(studio_->cfg->Path()));

    struct Case {
        std::string body, code;
    } bad[] = {
        {"", "BODY_INVALID"},
        {"[]", "BODY_INVALID"},
        {R"({"comfyPort":"x"})", "BODY_INVALID"},
        {R"({"modelsRoot":"rel","projectsRoot":"/p"})", "PATH_NOT_ABSOLUTE"},
        {R"({"modelsRoot":"/m","projectsRoot":"/p","share":{"publicBaseUrl":"http://x.example"}})", "SHARE_URL_HTTPS"},
    };
    for (const auto& b : bad) {
        auto e = studio::testing::SendJSON("PUT", url("/api/settings"), b.body);
        EXPECT_EQ(e.status, 400) << b.body;
        EXPECT_EQ((*json::Parse(e.body))["error"]["code"].Str(), b.code) << b.body;
    }
    EXPECT_EQ(studio_->cfg->Get().projectsRoot, "/films");
}

TEST_F(SettingsRoutes, SecretsAreSetAndRemovedButNeverEchoed) {
    auto set = studio::testing::SendJSON("PUT", url("/api/secrets/openai"), R"({"value":"  sk-abc \n"})");
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(set.body, "{\"set\":true}\n");
    EXPECT_EQ(store_->items["openai"], "sk-abc");
    auto cleared = studio::testing::SendJSON("PUT", url("/api/secrets/openai"), R"({"value":"   "})");
    EXPECT_EQ(cleared.body, "{\"set\":false}\n");
    EXPECT_FALSE(store_->items.contains("openai"));

    struct Case {
        std::string name, body, code;
    } bad[] = {
        {"github", R"({"value":"x"})", "UNKNOWN_SECRET"},
        {"openai", R"({"value":"a\nb"})", "SECRET_INVALID"},
        {"openai", R"({"value":"sk\u0000rest"})", "SECRET_INVALID"},  // the keyring would keep "sk"
        {"openai", R"({"value":1})", "BODY_INVALID"},
        {"openai", "", "BODY_INVALID"},
    };
    for (const auto& b : bad) {
        auto e = studio::testing::SendJSON("PUT", url("/api/secrets/" + b.name), b.body);
        EXPECT_EQ(e.status, 400);
        EXPECT_EQ((*json::Parse(e.body))["error"]["code"].Str(), b.code) << b.name << " " << b.body;
    }
    auto del = studio::testing::Send({.method = "DELETE", .url = url("/api/settings")});
    EXPECT_EQ(del.status, 405);
    EXPECT_EQ(del.Header("Allow"), "GET, HEAD, PUT");
}

}  // namespace
}  // namespace studio::api
