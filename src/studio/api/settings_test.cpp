// GET/PUT /api/settings and PUT /api/secrets/{name} through the whole handler.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "studio/app/studio.h"
#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/json.h"
#include "studio/api/routes_testing.h"
#include "studio/platform/secret_store.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

// The keyring is exercised for real in the platform tests; here only its contents matter.
class SettingsRoutes : public studio::testing::RoutesTest {};

TEST_F(SettingsRoutes, GetReportsTheRecordAndWhichSecretsAreSet) {
    // Values no temporary path or settings text can hold by chance.
    const std::string replicate = "r8_secret-value+4f2", nas = "nas_secret-value+9c1";
    secrets_["replicate"] = replicate;
    // This name is outside the fixed list, so the reply must show neither the name nor the value.
    secrets_["backup-nas"] = nas;
    auto r = Get("/api/settings");
    ASSERT_EQ(r.status, 200);
    auto v = json::Parse(r.body);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["secrets"].Dump(),
              R"({"elevenlabs":false,"openai":false,"replicate":true,"anthropic":false,"agent-openai":false})");
    EXPECT_EQ((*v)["settings"]["projectsRoot"].Str(), (home_.Path() / "Documents/Vellumo/projets").string());
    EXPECT_TRUE((*v)["settings"]["backups"].IsNull());
    // Searches the raw body, not the parsed fields, so that a value leaking anywhere in the reply
    // fails the test.
    EXPECT_EQ(r.body.find(replicate), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find(nas), std::string::npos) << r.body;
}

// Which secrets are set is learnt once; after that, reading the settings asks the keyring
// nothing, and setting or clearing a secret is reflected at once.
TEST_F(SettingsRoutes, SecretPresenceIsKeptInMemory) {
    secrets_["openai"] = "sk";
    // Each call makes a whole request through the handler, so the lookups counted below are those
    // of real settings reads.
    auto secrets = [&] { return (*json::Parse(Get("/api/settings").body))["secrets"].Dump(); };
    EXPECT_EQ(secrets(),
              R"({"elevenlabs":false,"openai":true,"replicate":false,"anthropic":false,"agent-openai":false})");
    const int first = secrets_.Lookups();
    // One lookup for each of the five reported names, all made by the first read.
    EXPECT_EQ(first, 5);
    for (int i = 0; i < 20; ++i) secrets();
    EXPECT_EQ(secrets_.Lookups(), first);

    ASSERT_EQ(Json("PUT", "/api/secrets/replicate", R"({"value":"r8"})").status, 200);
    ASSERT_EQ(Json("PUT", "/api/secrets/openai", R"({"value":""})").status, 200);
    EXPECT_EQ(secrets(),
              R"({"elevenlabs":false,"openai":false,"replicate":true,"anthropic":false,"agent-openai":false})");
    // A refused value changes nothing.
    ASSERT_EQ(Json("PUT", "/api/secrets/replicate", R"({"value":"a\nb"})").status, 400);
    EXPECT_EQ(secrets(),
              R"({"elevenlabs":false,"openai":false,"replicate":true,"anthropic":false,"agent-openai":false})");
    // Setting, clearing and the refused value cost no lookup either: the count is still 5.
    EXPECT_EQ(secrets_.Lookups(), first);

    // A value read for use refreshes what is known: here one set behind the studio's back.
    secrets_["anthropic"] = "ak";
    // GetSecret does go to the keyring, and what it finds updates the known state. That is why the
    // next listing shows anthropic as true without any PUT having set it.
    EXPECT_EQ(GetSecret("anthropic"), "ak");
    EXPECT_EQ(secrets(),
              R"({"elevenlabs":false,"openai":false,"replicate":true,"anthropic":true,"agent-openai":false})");
}

// A valid record is stored first, then five refused bodies follow, none of which may disturb it.
TEST_F(SettingsRoutes, PutReplacesTheWholeRecord) {
    auto r = Json("PUT", "/api/settings",
                  R"({"modelsRoot":"~/m","projectsRoot":"/films","language":"en","openaiImageModel":"",)"
                  R"("share":{"publicBaseUrl":"https://"}})");
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = *json::Parse(r.body);
    EXPECT_EQ(v["language"].Str(), "en");
    EXPECT_EQ(v["openaiImageModel"].Str(), "gpt-image-1");
    EXPECT_EQ(v["modelsRoot"].Str(), (home_.Path() / "m").string());
    EXPECT_EQ(v["comfyPort"].Integer(), 8188);  // absent keys are empty, then defaulted
    // The reply alone would not prove that the record was kept, so the live settings and the file
    // on disk are checked too.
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
        auto e = Json("PUT", "/api/settings", b.body);
        EXPECT_EQ(e.status, 400) << b.body;
        EXPECT_EQ((*json::Parse(e.body))["error"]["code"].Str(), b.code) << b.body;
    }
    // Still the root from the first PUT, although two of the refused bodies named "/p".
    EXPECT_EQ(studio_->cfg->Get().projectsRoot, "/films");
}

TEST_F(SettingsRoutes, SecretsAreSetAndRemovedButNeverEchoed) {
    // In the raw string \n is a JSON escape, so the value ends in a real line break. At the end it
    // is trimmed away and the secret is accepted; inside the text, as in "a\nb" below, it is
    // refused.
    auto set = Json("PUT", "/api/secrets/openai", R"({"value":"  sk-abc \n"})");
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(set.body, "{\"set\":true}\n");
    EXPECT_EQ(secrets_["openai"], "sk-abc");
    auto cleared = Json("PUT", "/api/secrets/openai", R"({"value":"   "})");
    EXPECT_EQ(cleared.body, "{\"set\":false}\n");
    // Clearing removes the entry from the keyring; it does not leave an empty string there.
    EXPECT_FALSE(secrets_.Has("openai"));

    struct Case {
        std::string name, body, code;
    } bad[] = {
        {"github", R"({"value":"x"})", "UNKNOWN_SECRET"},
        {"openai", R"({"value":"a\nb"})", "SECRET_INVALID"},
        {"openai", R"({"value":"sk\u0000rest"})", "SECRET_INVALID"},  // the keyring would keep "sk"
        {"openai", R"({"value":1})", "BODY_INVALID"},
        {"openai", "", "BODY_INVALID"},
    };
    // The status is 400 throughout, so the code is what tells an unknown name, a refused value and
    // an undecodable body apart.
    for (const auto& b : bad) {
        auto e = Json("PUT", "/api/secrets/" + b.name, b.body);
        EXPECT_EQ(e.status, 400);
        EXPECT_EQ((*json::Parse(e.body))["error"]["code"].Str(), b.code) << b.name << " " << b.body;
    }
    auto del = studio::testing::Send({.method = "DELETE", .url = Url("/api/settings")});
    EXPECT_EQ(del.status, 405);
    // An unsupported method is told which ones the path takes, with HEAD listed beside GET.
    EXPECT_EQ(del.Header("Allow"), "GET, HEAD, PUT");
}

}  // namespace
}  // namespace studio::api
