// GET /api/system through the whole handler.
#include <gtest/gtest.h>

#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/json.h"
#include "studio/api/routes_testing.h"
#include "studio/system/system_stats.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

class SystemRoutes : public studio::testing::RoutesTest {
  protected:
    json::Value system() {
        auto r = Get("/api/system");
        EXPECT_EQ(r.status, 200) << r.body;
        auto v = json::Parse(r.body);
        EXPECT_TRUE(v) << r.body;
        return v ? *v : json::Value();
    }
    static std::vector<std::string> keys(const json::Value& v) {
        std::vector<std::string> out;
        for (const auto& [k, _] : v.Members()) out.push_back(k);
        return out;
    }
};

TEST_F(SystemRoutes, EveryKeyEvenWithoutAModelsRoot) {
    const std::vector<std::string> top = {"stats",        "version", "arch",      "ffmpeg",
                                          "videotoolbox", "desktop", "executable"};
    const std::vector<std::string> stats = {"chip",       "cpuCores", "gpuCores",   "memTotalGb", "memUsedGb",
                                            "gpuPercent", "gpuMemGb", "cpuPercent", "diskFreeGb"};

    // The default models root under the fresh home does not exist.
    ASSERT_FALSE(std::filesystem::exists(studio_->cfg->Get().modelsRoot));
    auto missing = system();
    EXPECT_EQ(keys(missing), top);
    EXPECT_EQ(keys(missing["stats"]), stats);
    // Measured on the volume where the root will be created, the fresh home's.
    EXPECT_GT(missing["stats"]["diskFreeGb"].Number(-1), 0);
    EXPECT_EQ(missing["version"].Str(), "0.0.1");
    EXPECT_EQ(missing["arch"].Str(), MachineArch());
    EXPECT_FALSE(missing["arch"].Str().empty());
    EXPECT_TRUE(missing["ffmpeg"].Boolean(false));  // installed on every machine that runs these tests
    EXPECT_FALSE(missing["videotoolbox"].Boolean(true));
    EXPECT_FALSE(missing["desktop"].Boolean(true));  // no window here
    // The handler runs in this test program, whose real path the reply names.
    EXPECT_EQ(missing["executable"].Str(), std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_GE(missing["stats"]["cpuCores"].Integer(), 1);
    EXPECT_GT(missing["stats"]["memTotalGb"].Number(), 0);

    Settings s = studio_->cfg->Get();
    s.modelsRoot = home_.Path().string();
    ASSERT_TRUE(studio_->cfg->Set(s));
    auto present = system();
    EXPECT_GT(present["stats"]["diskFreeGb"].Number(), 0);
    EXPECT_EQ(present["stats"]["chip"].Str(), missing["stats"]["chip"].Str());
}

}  // namespace
}  // namespace studio::api
