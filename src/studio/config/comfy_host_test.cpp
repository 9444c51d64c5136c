/*
 * Tests the rules for ComfyUI hosts, then their way through the settings file. The first test
 * applies one edit at a time to a valid host and compares the resulting code. The second stores a
 * host, loads the file again through a new Config, and checks the normalised address, the refusal
 * of a duplicate and the secret names derived from host IDs.
 */
#include "studio/config/comfy_host.h"

#include <gtest/gtest.h>

#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"

namespace studio {
namespace {

ComfyHost good() {
    return {.id = "gpu1", .name = "Station", .url = "https://gpu1.lan:8188", .caFile = "", .enabled = true};
}

TEST(ComfyHosts, EachRuleRefusesItsFault) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*edit)(ComfyHost&);
        std::string_view code;
    };
    const Case cases[] = {
        {"sound", [](ComfyHost&) {}, ""},
        {"http is allowed", [](ComfyHost& h) { h.url = "http://10.0.0.2:8188/comfy"; }, ""},
        {"ipv6", [](ComfyHost& h) { h.url = "http://[fd00::2]:8188"; }, ""},
        {"id upper case", [](ComfyHost& h) { h.id = "GPU"; }, codes::kHostIDInvalid.text},
        {"id reserved", [](ComfyHost& h) { h.id = "local"; }, codes::kHostIDInvalid.text},
        {"id too long", [](ComfyHost& h) { h.id = std::string(25, 'a'); }, codes::kHostIDInvalid.text},
        {"blank name", [](ComfyHost& h) { h.name = "  "; }, codes::kHostNameInvalid.text},
        {"other scheme", [](ComfyHost& h) { h.url = "ftp://gpu1"; }, codes::kHostURLInvalid.text},
        {"no host", [](ComfyHost& h) { h.url = "https://"; }, codes::kHostURLInvalid.text},
        {"credentials in the address", [](ComfyHost& h) { h.url = "https://me:pw@gpu1"; }, codes::kHostURLInvalid.text},
        {"token in the query", [](ComfyHost& h) { h.url = "https://gpu1/?token=x"; }, codes::kHostURLInvalid.text},
        {"relative CA", [](ComfyHost& h) { h.caFile = "ca.pem"; }, codes::kHostCAInvalid.text},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh host, so no fault carries over to the next one.
        ComfyHost h = good();
        c.edit(h);
        auto r = ValidateComfyHosts({h});
        if (c.code.empty()) EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error().text);
        else EXPECT_EQ(r ? "" : r.error().text, c.code) << c.what;
    }
    // Both hosts are valid alone, so only the shared ID can cause the refusal. The table cannot
    // hold this case, as it validates one host at a time.
    EXPECT_EQ(ValidateComfyHosts({good(), good()}).error().text, codes::kHostIDInvalid.text) << "duplicate id";
}

TEST(ComfyHosts, StoredInTheSettingsWithoutToken) {
    // The process ID in the folder name keeps test processes that run at the same time apart.
    auto dir = std::filesystem::temp_directory_path() / ("hosts-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto cfg = Config::LoadFrom(dir / "settings.json");
    Settings s = cfg->Get();
    EXPECT_TRUE(s.comfyLocal);
    s.comfyHosts = {good()};
    // The two trailing slashes are there to be removed: the address read back below ends at the
    // port.
    s.comfyHosts[0].url = "https://gpu1.lan:8188//";
    ASSERT_TRUE(cfg->Set(s));
    // A second Config reads the file itself, so the checks do not depend on what cfg holds in
    // memory.
    auto again = Config::LoadFrom(dir / "settings.json");
    ASSERT_EQ(again->Get().comfyHosts.size(), 1u);
    EXPECT_EQ(again->Get().comfyHosts[0].url, "https://gpu1.lan:8188");
    s.comfyHosts.push_back(good());
    EXPECT_FALSE(cfg->Set(s)) << "a duplicate id is refused";
    EXPECT_TRUE(ValidSecretName(HostSecretName("gpu1")));
    // The host ID shapes the secret's name: one with capitals and a space gives a name that is not
    // valid.
    EXPECT_FALSE(ValidSecretName(HostSecretName("GPU 1")));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace studio
