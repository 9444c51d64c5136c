/*
 * Tests the host rules twice: directly through ValidateHosts, then through Config, which stores
 * hosts inside the settings file. Both tests start from the sound record made by good() and change
 * one thing at a time, so a refusal can be traced to that change.
 */
#include "studio/config/engine_host.h"

#include <gtest/gtest.h>

#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"

namespace studio {
namespace {

// Must pass every rule by itself, or the cases below would fail for a reason other than their
// edit.
EngineHost good() {
    return {.id = "gpu1", .name = "Station", .url = "https://gpu1.lan:8188", .caFile = "", .enabled = true};
}

TEST(EngineHosts, EachRuleRefusesItsFault) {
    struct Case {
        const char* what;
        void (*edit)(EngineHost&);
        std::string_view code;
    };
    const Case cases[] = {
        {"sound", [](EngineHost&) {}, ""},
        {"http is allowed", [](EngineHost& h) { h.url = "http://10.0.0.2:8188/comfy"; }, ""},
        {"ipv6", [](EngineHost& h) { h.url = "http://[fd00::2]:8188"; }, ""},
        {"id upper case", [](EngineHost& h) { h.id = "GPU"; }, codes::kHostIDInvalid.text},
        {"id reserved", [](EngineHost& h) { h.id = "local"; }, codes::kHostIDInvalid.text},
        {"id too long", [](EngineHost& h) { h.id = std::string(25, 'a'); }, codes::kHostIDInvalid.text},
        {"blank name", [](EngineHost& h) { h.name = "  "; }, codes::kHostNameInvalid.text},
        {"other scheme", [](EngineHost& h) { h.url = "ftp://gpu1"; }, codes::kHostURLInvalid.text},
        {"no host", [](EngineHost& h) { h.url = "https://"; }, codes::kHostURLInvalid.text},
        {"credentials in the address", [](EngineHost& h) { h.url = "https://me:pw@gpu1"; },
         codes::kHostURLInvalid.text},
        {"token in the query", [](EngineHost& h) { h.url = "https://gpu1/?token=x"; }, codes::kHostURLInvalid.text},
        {"relative CA", [](EngineHost& h) { h.caFile = "ca.pem"; }, codes::kHostCAInvalid.text},
    };
    for (const auto& c : cases) {
        EngineHost h = good();
        c.edit(h);
        auto r = ValidateHosts({h});
        if (c.code.empty()) EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error().text);
        else EXPECT_EQ(r ? "" : r.error().text, c.code) << c.what;
    }
    // Each record is sound alone; only the second insertion of "gpu1" into the set of seen ids
    // fails.
    EXPECT_EQ(ValidateHosts({good(), good()}).error().text, codes::kHostIDInvalid.text) << "duplicate id";
}

TEST(EngineHosts, StoredInTheSettingsWithoutToken) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("hosts-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto cfg = Config::LoadFrom(dir / "settings.json");
    Settings s = cfg->Get();
    EXPECT_TRUE(s.comfyLocal);
    s.comfyHosts = {good()};
    // Both slashes must go, which a normalisation that dropped just one would not achieve.
    s.comfyHosts[0].url = "https://gpu1.lan:8188//";
    ASSERT_TRUE(cfg->Set(s));
    // A second Config reads the file afresh, so this checks what was written and not what the
    // first one holds in memory.
    auto again = Config::LoadFrom(dir / "settings.json");
    ASSERT_EQ(again->Get().comfyHosts.size(), 1u);
    EXPECT_EQ(again->Get().comfyHosts[0].url, "https://gpu1.lan:8188");
    s.comfyHosts.push_back(good());
    EXPECT_FALSE(cfg->Set(s)) << "a duplicate id is refused";

    // Model servers are checked by the same rules, and one id names one host across both lists.
    s.comfyHosts = {good()};
    s.modelHosts = {good()};
    // Needs an id of its own, since good() gives "gpu1", already used in comfyHosts.
    s.modelHosts[0].id = "llm1";
    s.modelHosts[0].url = "http://10.0.0.3:8080/v1/";
    s.agentModelHost = "llm1";
    ASSERT_TRUE(cfg->Set(s));
    auto models = Config::LoadFrom(dir / "settings.json")->Get();
    ASSERT_EQ(models.modelHosts.size(), 1u);
    EXPECT_EQ(models.modelHosts[0].url, "http://10.0.0.3:8080/v1");
    EXPECT_EQ(models.agentModelHost, "llm1");
    // Each list is still free of duplicates; the clash appears only because Config::Set joins the
    // two before calling ValidateHosts.
    s.modelHosts[0].id = "gpu1";
    EXPECT_EQ(cfg->Set(s).error().text, codes::kHostIDInvalid.text) << "an id taken by a ComfyUI host";
    // The id is put back first, because ValidateHosts checks it before the address and would
    // answer with the id error.
    s.modelHosts[0].id = "llm1";
    s.modelHosts[0].url = "llm1:8080";
    EXPECT_EQ(cfg->Set(s).error().text, codes::kHostURLInvalid.text);
    EXPECT_EQ(cfg->Get().modelHosts[0].url, "http://10.0.0.3:8080/v1") << "a refused record changes nothing";
    EXPECT_TRUE(ValidSecretName(HostSecretName("gpu1")));
    EXPECT_FALSE(ValidSecretName(HostSecretName("GPU 1")));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace studio
