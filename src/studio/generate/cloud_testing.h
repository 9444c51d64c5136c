#pragma once
// Tests only: what the cloud client tests share. A keyring in memory holding the fake services'
// keys, a job engine in a temporary folder that runs a body as a real "net" job, and the fake
// cloud services (see studio/net/fake_cloud_testing.h).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/jobs/job_ctx.h"
#include "studio/jobs/jobs.h"
#include "studio/net/fake_cloud_testing.h"
#include "studio/platform/secret_store.h"
#include "studio/testing/memory_secrets.h"

namespace studio::testing {

// One finished job: its record and its log.
struct JobRun {
    Job job;
    std::string log;
};

class CloudTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Fake().Reset();
        keys = {{"elevenlabs", FakeCloud::kElevenKey},
                {"openai", FakeCloud::kOpenAIKey},
                {"replicate", FakeCloud::kReplicateKey}};
        UseSecretStore(std::make_unique<MemorySecrets>(&keys));
        jobs = Jobs::Open(dir / "jobs.json", dir / "logs");
        settings = Settings::WithDefaults();
        settings.openaiBaseUrl = Fake().OpenaiBase();
    }
    void TearDown() override { jobs.reset(); }

    static FakeCloud& Fake() { return FakeCloud::Get(); }

    // Runs the body as a "net" job and waits for it to end (cancelling it after `cancelAfter`
    // when given).
    JobRun Run(JobBody body, std::optional<std::chrono::milliseconds> cancelAfter = std::nullopt) {
        Job j = jobs->Submit({.lane = "net", .type = "test", .title = "cloud", .cloud = true, .run = std::move(body)});
        if (cancelAfter) {
            std::this_thread::sleep_for(*cancelAfter);
            jobs->Cancel(j.id);
        }
        auto done = jobs->Wait(j.id, std::chrono::seconds(120));
        EXPECT_TRUE(done) << "job did not end";
        return {done ? *done : Job{}, jobs->Tail(j.id, 1 << 20)};
    }
    // The files in the test folder other than the engine's own (partial files would show here).
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(dir)) {
            auto name = e.path().filename().string();
            if (name != "jobs.json" && name != "logs" && !name.starts_with("jobs.json")) out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    Sandbox box_{"orvalis-cloud-test"};
    const std::filesystem::path dir = box_.Path();
    std::map<std::string, std::string> keys;
    std::shared_ptr<Jobs> jobs;
    Settings settings;
};

}  // namespace studio::testing
